#include "output/ffmovie/codecdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "stringtable.h"

namespace ffmovie {

namespace {

QString Text(unsigned id) {
  return QString::fromStdString(LoadResString(id));
}

class DialogInstaller final : public CodecDialogs {
public:
  bool Configure(CodecOptions& options, QWidget* parent) override {
    CodecOptionsDialog dialog(options, parent);
    return dialog.exec() == QDialog::Accepted;
  }
};

}  // namespace

CodecOptionsDialog::CodecOptionsDialog(CodecOptions& options, QWidget* parent) : QDialog(parent), options_(options) {
  setWindowTitle(QString::fromStdString(options.GetName()));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  const auto& settings = options.Def().settings;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    auto* box = new QComboBox(this);
    for (unsigned id : settings[i].choiceIds) box->addItem(Text(id));
    box->setCurrentIndex(static_cast<int>(options.Choice(i)));
    box->setObjectName(QString::fromLatin1(settings[i].key));
    form->addRow(Text(settings[i].labelId), box);
    boxes_.push_back(box);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &CodecOptionsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CodecOptionsDialog::accept() {
  for (std::size_t i = 0; i < boxes_.size(); ++i)
    options_.SetChoice(i, static_cast<std::size_t>(std::max(0, boxes_[i]->currentIndex())));
  QDialog::accept();
}

void InstallCodecDialogs() {
  static DialogInstaller installer;
  SetCodecDialogs(&installer);
}

}  // namespace ffmovie
