/*
 * Reserves a band under the standard controls and keeps a subclass's controls aligned with them.
 * The constructor only makes the space; the subclass registers its controls with AddExtraControl,
 * and LayOutExtraArea then places them on the first show and after each resize. The grip is
 * created on the first show, so PlaceSizeGrip does nothing in resizes before that.
 */
#include "dialogs/filedialog/resizablefiledialog.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <QSpacerItem>

#include "dialogs/filedialog/sizegripbar.h"

CResizableFileDialog::CResizableFileDialog(bool openFileDialog, const QString& defaultExt, const QString& fileName,
                                           unsigned flags, const QString& filter, int filterIndex, QWidget* parent)
    : CFileDialogEx(openFileDialog, defaultExt, fileName, flags | OFN_ENABLETEMPLATE, filter, filterIndex, parent) {
  // The grip of our own replaces the dialog's.
  setSizeGripEnabled(false);
  // The extra area: a band as high as the OK button plus 3 pixels below the
  // standard controls, over the whole width; the dialog grows by it.
  const QWidget* ok = StandardControl(kOkButton);
  const int height = (ok ? ok->sizeHint().height() : 0) + 3;
  band_ = new QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
  if (auto* grid = qobject_cast<QGridLayout*>(layout()))
    grid->addItem(band_, grid->rowCount(), 0, 1, grid->columnCount());
  else if (layout())
    layout()->addItem(band_);
}

QRect CResizableFileDialog::ExtraAreaRect() const { return band_->geometry(); }

// Positions are computed in dialog coordinates, so the control must be a direct child. Using an id
// again replaces the entry but doesn't delete the earlier control.
void CResizableFileDialog::AddExtraControl(int id, QWidget* control) {
  if (!control) return;
  if (control->parentWidget() != this) control->setParent(this);
  extra_.insert(id, control);
}

QRect CResizableFileDialog::RectOf(const QWidget* control) const {
  return QRect(control->mapTo(this, QPoint(0, 0)), control->size());
}

void CResizableFileDialog::PlaceBelow(int a, int b, int c, bool takeSize) {
  const QWidget* below = StandardControl(b);
  QWidget* control = ExtraControl(c);
  if (!below || !control) return;
  const QRect rb = RectOf(below);
  int gap = 4;
  if (const QWidget* above = StandardControl(a)) {
    const QRect ra = RectOf(above);
    // If a ends at 120 and b starts at 126, the gap is 6, and c starts 6 pixels under the end of
    // b.
    gap = rb.top() - (ra.top() + ra.height());
  }
  control->move(rb.left(), rb.top() + rb.height() + gap);
  if (takeSize) control->resize(rb.size());
}

void CResizableFileDialog::PlaceSizeGrip() {
  if (grip_) grip_->MoveToCorner(rect());
}

void CResizableFileDialog::OnInitDone() {
  LayOutExtraArea();
  if (!grip_) {
    grip_ = new SizeGripBar(this);
    grip_->show();
  }
  PlaceSizeGrip();
  // Needs the grip to exist, as stackUnder orders two siblings. Id 0 finds no control unless one
  // was registered under it.
  if (QWidget* control = ExtraControl(behindGrip_)) control->stackUnder(grip_);
  CFileDialogEx::OnInitDone();
}

void CResizableFileDialog::resizeEvent(QResizeEvent* event) {
  CFileDialogEx::resizeEvent(event);
  LayOutExtraArea();
}
