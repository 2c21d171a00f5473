// A compressor's settings dialog: one control per setting (a list for a
// choice, a check box for a switch, a number field), OK and Cancel.
#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include "toolbox.h"

namespace qt {

// Builds a modal form from a compressor's setting list and writes the chosen numbers back. A
// control starts at the value stored under its setting's key, or at the setting's default when the
// map has no such key. Setting and widget are remembered as a pair, so after OK each control can
// be read back by its widget type. The caller's map is written only after OK; Cancel or a missing
// QApplication leaves it untouched.
DialogResult RunSettingsDialog(const CodecDef& def, SettingValues& values) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return DialogResult::NoApplication;
  QDialog dialog(QApplication::activeWindow());
  dialog.setObjectName(QStringLiteral("CompressorSettings"));
  dialog.setWindowTitle(QStringLiteral("%1 Settings").arg(QString::fromUtf8(def.typeName)));
  auto* layout = new QVBoxLayout(&dialog);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  std::vector<std::pair<const CodecSetting*, QWidget*>> controls;
  for (const CodecSetting& s : def.settings) {
    const auto it = values.find(s.key);
    const int value = it == values.end() ? s.defaultValue : it->second;
    QWidget* control = nullptr;
    switch (s.kind) {
      case CodecSetting::Kind::Choice: {
        auto* box = new QComboBox(&dialog);
        for (const std::string& choice : s.choices) box->addItem(QString::fromStdString(choice));
        box->setCurrentIndex(value);
        control = box;
        break;
      }
      case CodecSetting::Kind::Switch: {
        auto* check = new QCheckBox(&dialog);
        check->setChecked(value != 0);
        control = check;
        break;
      }
      case CodecSetting::Kind::Number: {
        auto* spin = new QSpinBox(&dialog);
        // The range comes first because a new spin box allows 0..99: with a range of 1..500, a
        // value of 300 set earlier would be cut to 99.
        spin->setRange(s.minimum, s.maximum);
        spin->setValue(value);
        control = spin;
        break;
      }
    }
    control->setObjectName(QString::fromStdString(s.key));
    form->addRow(QString::fromStdString(s.label) + QLatin1Char(':'), control);
    controls.emplace_back(&s, control);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return DialogResult::Cancelled;
  for (const auto& [setting, control] : controls) {
    int value = 0;
    if (auto* box = qobject_cast<QComboBox*>(control)) value = box->currentIndex();
    else if (auto* check = qobject_cast<QCheckBox*>(control)) value = check->isChecked() ? 1 : 0;
    else if (auto* spin = qobject_cast<QSpinBox*>(control)) value = spin->value();
    // A list with nothing selected gives -1, which becomes the minimum. Switches and choices need
    // their maximum filled in too: with the default 0..0 a ticked box would be stored as 0.
    values[setting->key] = std::clamp(value, setting->minimum, setting->maximum);
  }
  return DialogResult::Accepted;
}

}  // namespace qt
