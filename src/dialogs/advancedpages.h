// The other pages of the Options sheet: CAdvancedPage (four recording switches),
// CWatermarkPage (image, position, opacity), RenderersPlaceholderPage (shown instead
// of the control's renderer page while recording) and CComPropertyPage, which hosts a
// settings page of the browser control.
#pragma once

#include <string>

#include "dialogs/optionspage.h"
#include "pavonix/browser/interfaces.h"

class NumberEdit;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QSlider;
class WatermarkSettingsTarget;

class CAdvancedPage : public OptionsPage {
  Q_OBJECT
public:
  static constexpr int kAntialiasing = 1015, kCaptureCursor = 1062, kStartOnClick = 1063,
                       kNoPause = 1068, kTimeOrigin = 1069;
  explicit CAdvancedPage(QWidget* parent = nullptr);

  int antialiasing = 0;
  int captureCursor = 0;
  int startOnClick = 0;
  int noPauseWhileLoading = 0;
  // The scene time's origin as the settings store it: seconds since 1970 UTC, or "now".
  std::string timeOrigin;
  // Set when the sheet opens during a recording: antialiasing can't change then.
  bool recording = false;

  void Init();
  bool SaveData() override;

  QCheckBox* Check(int id) const;

private:
  QCheckBox* antialiasing_;
  QCheckBox* cursor_;
  QCheckBox* click_;
  QCheckBox* noPause_;
  QLineEdit* origin_;
};

class CWatermarkPage : public OptionsPage {
  Q_OBJECT
public:
  static constexpr int kInclude = 1114, kSlider = 1123, kLeft = 1119, kTop = 1120,
                       kPath = 1112, kBrowse = 1113;
  explicit CWatermarkPage(WatermarkSettingsTarget* document, QWidget* parent = nullptr);

  int include = 0;
  int left = 0;
  int top = 0;
  std::string imagePath;
  int opacity = 100;

  // Takes the document's values, shows them, applies the enabled states.
  void Init();
  bool SaveData() override;
  bool OnApply() override;

  QCheckBox* IncludeCheck() const { return include_; }
  QSlider* OpacitySlider() const { return slider_; }
  NumberEdit* LeftEdit() const { return left_; }
  NumberEdit* TopEdit() const { return top_; }
  QLineEdit* PathEdit() const { return path_; }
  QPushButton* BrowseButton() const { return browse_; }

private:
  void UpdateEnabled();
  void OnBrowse();

  WatermarkSettingsTarget* document_;
  QCheckBox* include_;
  QSlider* slider_;
  NumberEdit* left_;
  NumberEdit* top_;
  QLineEdit* path_;
  QPushButton* browse_;
};

// "Renderers" while a recording runs: the renderer can't change then.
class RenderersPlaceholderPage : public OptionsPage {
  Q_OBJECT
public:
  explicit RenderersPlaceholderPage(QWidget* parent = nullptr);
};

// A settings page of the browser control inside the sheet. The page object comes
// from the control library's factory; it edits the control given to SetPage.
class CComPropertyPage : public OptionsPage {
  Q_OBJECT
public:
  explicit CComPropertyPage(QWidget* parent = nullptr);
  ~CComPropertyPage() override;

  // Releases any page held, makes the page object of `cls`, gives it this page as its
  // site and the objects to edit, and takes its title as the caption. A failure
  // releases the object and returns the result code (the page then stays empty).
  pavonix::HResult SetPage(pavonix::CreateObjectFn factory, pavonix::ClassId cls, int count,
                           pavonix::IUnknown* const* objects);
  bool HasPage() const { return page_ != nullptr; }
  // Shows the object's window inside this page (first time the page is shown).
  void Activate();
  // The object's Apply, then the page's own.
  bool OnApply() override;
  // Cancel: the object lets go of its window.
  void OnReset() override;
  // The hosted page reported changes.
  bool IsModified() const { return modified_; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  class Site;
  void Release();

  pavonix::IPropertyPage* page_ = nullptr;
  Site* site_ = nullptr;
  pavonix::PageInfo info_;
  bool active_ = false;
  bool modified_ = false;
};
