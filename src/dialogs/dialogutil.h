// Small pieces the program's dialogs share: texts from the string table as QString,
// the control id a widget stands for, and NumberEdit, the number field with its
// up-down stepping and the range check of data exchange.
#pragma once

#include <QLineEdit>
#include <QString>

#include <optional>

class QAction;
class QWidget;

// The string-table text of `id` as a QString.
QString ResText(unsigned id);

// Every dialog control carries the id it has in the dialog's template, for context
// help and for tests that look controls up by id.
void SetControlId(QWidget* control, int id);
// The control's id; 65535 (a label without id) when it has none.
int ControlId(const QWidget* control);
// The descendant of `dialog` with that id, or null.
QWidget* FindControl(const QWidget* dialog, int id);
template <class T> T* FindControlAs(const QWidget* dialog, int id) {
  return qobject_cast<T*>(FindControl(dialog, id));
}

// An edit for a whole number with the range of its up-down control: Up and Down keys,
// the wheel and the spin buttons at its end step by one within the range; typing is free, the range is checked by
// Check (the data exchange of the page).
class NumberEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit NumberEdit(QWidget* parent = nullptr);
  void SetRange(int low, int high);
  int Low() const { return low_; }
  int High() const { return high_; }
  // The number typed, or none when the text is not a whole number.
  std::optional<long long> Number() const;
  void SetNumber(long long value);
  // The data exchange check: a number within the range. On failure the range message
  // is shown (unless quiet), the field gets the focus and its text is selected.
  bool Check(int* out, bool quiet = false);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  void Step(int delta);
  QAction* up_ = nullptr;
  QAction* down_ = nullptr;
  int low_ = 0;
  int high_ = 100;
};

// Shows a message box with a string-table text: warning icon by default.
void ShowDialogMessage(QWidget* parent, const QString& text, bool question = false);

// Messages of the dialogs are shown through this hook when it is set (tests record
// them); otherwise as modal message boxes.
using DialogMessageHook = void (*)(const QString& text);
void SetDialogMessageHook(DialogMessageHook hook);

// The range message of data exchange: "Please enter an integer between %d and %d."
QString RangeMessage(int low, int high);
