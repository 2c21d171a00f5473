// CReelwrightView: the document's single view inside the main window. It hosts the
// browser control's window and keeps it at exactly Width x Height pixels of the
// movie settings: centred on the workspace colour when the view is larger, scrolled
// with the view's scroll bars when it is smaller. It also shows the welcome scene
// while no scene is loaded and carries the navigation, viewpoint and console commands.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QPoint>
#include <QSize>
#include <functional>
#include <string>

#include "app/base/commandids.h"
#include "host/control/pavonix.h"
#include "output/movieformat.h"

class CReelwrightDoc;
class QMenu;

// Enable and check state of one command, as its update function computes it.
struct CommandUi {
  bool enabled = false;
  bool checked = false;
  bool operator==(const CommandUi&) const = default;
};

class CReelwrightView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit CReelwrightView(CReelwrightDoc* doc, QWidget* parent = nullptr);
  ~CReelwrightView() override;

  // Makes the control's window (64 x 64 at first) and sets it up for the program:
  // frames back to back, scene errors to the console only, no menu of its own, the
  // console hidden; the resource loader (when given) serves every URL it needs. Then
  // lays it out. False with a reason when the control can't be made.
  bool Create(pavonix::IResourceLoader* loader, std::string* error = nullptr);
  CPavonix& GetControl() { return control_; }
  const CPavonix& GetControl() const { return control_; }

  // The movie frame size from the document's settings.
  QSize FrameSize() const;
  // Scroll ranges from the frame size, then the control moved to its place.
  void LayoutControl();
  // Where the control goes in a client area of `client` for a frame of `frame` with
  // the view scrolled to `scroll`: centred (differences halved toward zero), or at the
  // negative scroll position along a side that is too short.
  static QPoint ControlOrigin(QSize client, QSize frame, QPoint scroll);

  // The control's scene-changed event: a loaded scene goes to the document; anything
  // else shows the welcome scene.
  void OnSceneChanged(bool loaded);
  // Shows the welcome scene (no scene in the document).
  bool ShowWelcomeScene();
  bool WatermarkPreview() const { return watermarkPreview_; }
  // The watermark placement preview: on hides the control's window (the placement
  // window shows the frame in its place) and has the control draw once more; off shows
  // the control again. Navigation and viewpoint commands are off meanwhile.
  void SetWatermarkPreview(bool on);

  // Navigation, viewpoint and console commands.
  static bool IsViewCommand(unsigned id);
  void OnCommand(unsigned id);
  CommandUi UpdateCommand(unsigned id);

  // Appends the viewpoint items (ids 3000 + i), "(Empty)" when there is none, a
  // separator and "&Show Hidden Viewpoints". The bound viewpoint is checked, or the
  // menu's default item with markBoundAsDefault.
  void BuildViewpointMenu(QMenu* menu, bool markBoundAsDefault);
  bool StepViewpoint(int delta, bool queryOnly);
  void SelectViewpoint(unsigned id);
  // The console's visibility; writes ConsoleState to match (always with force).
  bool SyncConsoleState(bool force);

  // Copy: the current frame (at 24 bits, watermark as enabled) on the clipboard as an
  // image and as its device-independent bitmap ("image/bmp", with a file header).
  bool CopyFrame();
  // A bitmap file of one captured frame: file header, bitmap header, rows.
  static QByteArray BitmapFile(const FrameFormat& format, const void* bits);

  // The name of a scene that failed to load (the application drops it from the
  // recent-file list).
  std::function<void(const std::string& name)> onSceneLoadFailed;
  // A command changed something the command states depend on.
  std::function<void()> onStateChanged;
  // A scene change ended a watermark preview that was on (before onStateChanged).
  std::function<void()> onWatermarkPreviewOff;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  bool HasScene() const;
  void PlaceControl();
  void SetNavigation(bool type, const char* word);
  CommandUi NavigationState(bool type, const char* word);

  CReelwrightDoc* doc_;
  CPavonix control_;
  bool watermarkPreview_ = false;
};
