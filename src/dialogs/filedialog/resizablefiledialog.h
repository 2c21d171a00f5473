// A file dialog with an extra area of its subclass's own controls below the
// standard ones, exactly one button high, and a size grip of its own in the
// bottom-right corner. The subclass places its controls relative to the
// standard controls in LayOutExtraArea, which runs whenever the size changes.
#pragma once

#include <QHash>

#include "dialogs/filedialog/filedialogex.h"

class QResizeEvent;
class QSpacerItem;
class SizeGripBar;

class CResizableFileDialog : public CFileDialogEx {
  Q_OBJECT
public:
  CResizableFileDialog(bool openFileDialog, const QString& defaultExt, const QString& fileName, unsigned flags,
                       const QString& filter, int filterIndex, QWidget* parent);

  // A control of the extra area by id; null when there is none.
  QWidget* ExtraControl(int id) const { return extra_.value(id, nullptr); }
  // The band the extra area takes below the standard controls (dialog coordinates).
  QRect ExtraAreaRect() const;
  // Null until the dialog has been shown.
  SizeGripBar* SizeGrip() const { return grip_; }

protected:
  // Places the controls of the extra area, normally with PlaceBelow and then
  // PlaceSizeGrip.
  virtual void LayOutExtraArea() = 0;

  // Makes `control` (a child of this dialog) the extra area's control `id`.
  void AddExtraControl(int id, QWidget* control);
  // The control of the extra area that stays behind the size grip (0: none).
  void SetControlBehindGrip(int id) { behindGrip_ = id; }
  // Puts extra control c at the left edge of standard control b, below it by
  // the distance b lies below standard control a (4 pixels when there is no
  // a); with `takeSize` c also gets b's size. Nothing when b or c is missing.
  void PlaceBelow(int a, int b, int c, bool takeSize);
  // Moves the size grip into the bottom-right corner (once it exists).
  void PlaceSizeGrip();

  void OnInitDone() override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QRect RectOf(const QWidget* control) const;

  QHash<int, QWidget*> extra_;
  QSpacerItem* band_ = nullptr;
  SizeGripBar* grip_ = nullptr;
  int behindGrip_ = 0;
};
