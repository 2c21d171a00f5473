#include "dialogs/dialogutil.h"

#include <QAction>
#include <QKeyEvent>
#include <QStyle>
#include <QMessageBox>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <limits>

#include "stringtable.h"

namespace {
constexpr const char* kControlIdProperty = "controlId";
// The framework's range and number texts of data exchange.
constexpr unsigned IDS_PARSE_INT = 24090;
constexpr unsigned IDS_PARSE_INT_RANGE = 24091;
DialogMessageHook messageHook = nullptr;
}  // namespace

QString ResText(unsigned id) { return QString::fromStdString(LoadResString(id)); }

void SetControlId(QWidget* control, int id) { control->setProperty(kControlIdProperty, id); }

int ControlId(const QWidget* control) {
  QVariant v = control ? control->property(kControlIdProperty) : QVariant();
  return v.isValid() ? v.toInt() : 65535;
}

QWidget* FindControl(const QWidget* dialog, int id) {
  if (!dialog) return nullptr;
  const auto children = dialog->findChildren<QWidget*>();
  for (QWidget* w : children)
    if (ControlId(w) == id) return w;
  return nullptr;
}

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent) {
  // Spin buttons at the field's end, as the up-down control beside it steps.
  up_ = addAction(style()->standardIcon(QStyle::SP_ArrowUp), QLineEdit::TrailingPosition);
  down_ = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
  up_->setObjectName("StepUp");
  down_->setObjectName("StepDown");
  connect(up_, &QAction::triggered, this, [this] { Step(1); });
  connect(down_, &QAction::triggered, this, [this] { Step(-1); });
}

void NumberEdit::SetRange(int low, int high) {
  low_ = low;
  high_ = high;
}

std::optional<long long> NumberEdit::Number() const {
  QString t = text().trimmed();
  if (t.isEmpty()) return std::nullopt;
  bool ok = false;
  long long v = t.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return v;
}

void NumberEdit::SetNumber(long long value) { setText(QString::number(value)); }

bool NumberEdit::Check(int* out, bool quiet) {
  std::optional<long long> v = Number();
  if (v && *v >= low_ && *v <= high_) {
    if (out) *out = static_cast<int>(*v);
    return true;
  }
  if (!quiet)
    ShowDialogMessage(this, v ? RangeMessage(low_, high_)
                              : ResText(IDS_PARSE_INT));
  setFocus();
  selectAll();
  return false;
}

void NumberEdit::Step(int delta) {
  if (isReadOnly() || !isEnabled()) return;
  long long v = Number().value_or(low_);
  v = std::clamp<long long>(v + delta, low_, high_);
  SetNumber(v);
  emit textEdited(text());
}

void NumberEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up) return Step(1);
  if (event->key() == Qt::Key_Down) return Step(-1);
  QLineEdit::keyPressEvent(event);
}

void NumberEdit::wheelEvent(QWheelEvent* event) {
  int notches = event->angleDelta().y() / 120;
  if (notches != 0) Step(notches);
  event->accept();
}

void SetDialogMessageHook(DialogMessageHook hook) { messageHook = hook; }

void ShowDialogMessage(QWidget* parent, const QString& text, bool question) {
  if (messageHook) return messageHook(text);
  QMessageBox box(question ? QMessageBox::Question : QMessageBox::Warning,
                  ResText(57344), text, QMessageBox::Ok, parent);
  box.exec();
}

QString RangeMessage(int low, int high) {
  QString format = ResText(IDS_PARSE_INT_RANGE);
  return QString::asprintf(format.toUtf8().constData(), low, high);
}
