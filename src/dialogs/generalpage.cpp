#include "dialogs/generalpage.h"

#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/base/regkey.h"
#include "dialogs/colorcombobox.h"
#include "dialogs/dialogutil.h"
#include "stringids.h"

namespace {
constexpr unsigned IDS_GROUP_OPTIONS = 21260, IDS_GROUP_FRAME_SIZE = 21261,
                   IDS_LABEL_BACKGROUND = 21262, IDS_LABEL_ASPECT = 21263,
                   IDS_LABEL_SERIES = 21264, IDS_LABEL_RATE = 21265, IDS_LABEL_FPS = 21266,
                   IDS_LABEL_HEIGHT = 21267, IDS_LABEL_WIDTH = 21268, IDS_LABEL_FOLDER = 21269,
                   IDS_BUTTON_BROWSE = 21270;
constexpr long long kMaxLength = 32000;
}  // namespace

CGeneralPage::CGeneralPage(QWidget* parent) : OptionsPage(ResText(IDS_PAGE_GENERAL), parent) {
  colors_ = new ColorComboBox(this);
  aspectList_ = new QComboBox(this);
  unitList_ = new QComboBox(this);
  length_ = new NumberEdit(this);
  rate_ = new NumberEdit(this);
  height_ = new NumberEdit(this);
  width_ = new NumberEdit(this);
  folder_ = new QLineEdit(this);
  browse_ = new QPushButton(ResText(IDS_BUTTON_BROWSE), this);
  SetControlId(colors_, kColorList);
  SetControlId(aspectList_, kAspectList);
  SetControlId(unitList_, kUnitList);
  SetControlId(length_, kLength);
  SetControlId(rate_, kRate);
  SetControlId(height_, kHeight);
  SetControlId(width_, kWidth);
  SetControlId(folder_, kFolder);
  SetControlId(browse_, kBrowse);

  auto label = [this](unsigned id, QWidget* buddy) {
    auto* l = new QLabel(ResText(id), this);
    l->setBuddy(buddy);
    return l;
  };

  auto* options = new QGroupBox(ResText(IDS_GROUP_OPTIONS), this);
  auto* optionsForm = new QFormLayout(options);
  optionsForm->addRow(label(IDS_LABEL_BACKGROUND, colors_), colors_);
  auto* seriesRow = new QHBoxLayout;
  seriesRow->addWidget(length_);
  seriesRow->addWidget(unitList_);
  optionsForm->addRow(label(IDS_LABEL_SERIES, length_), seriesRow);
  auto* rateRow = new QHBoxLayout;
  rateRow->addWidget(rate_);
  rateRow->addWidget(new QLabel(ResText(IDS_LABEL_FPS), this));
  optionsForm->addRow(label(IDS_LABEL_RATE, rate_), rateRow);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(browse_);
  optionsForm->addRow(label(IDS_LABEL_FOLDER, folder_), folderRow);

  auto* size = new QGroupBox(ResText(IDS_GROUP_FRAME_SIZE), this);
  auto* sizeForm = new QFormLayout(size);
  sizeForm->addRow(label(IDS_LABEL_ASPECT, aspectList_), aspectList_);
  sizeForm->addRow(label(IDS_LABEL_WIDTH, width_), width_);
  sizeForm->addRow(label(IDS_LABEL_HEIGHT, height_), height_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(options);
  layout->addWidget(size);
  layout->addStretch(1);

  connect(unitList_, &QComboBox::currentIndexChanged, this, &CGeneralPage::OnUnitChanged);
  connect(aspectList_, &QComboBox::activated, this, &CGeneralPage::OnAspectChosen);
  // Only what the user types derives the other side, so a derived change never echoes.
  connect(width_, &QLineEdit::textEdited, this, [this] { Derive(false); });
  connect(height_, &QLineEdit::textEdited, this, [this] { Derive(true); });
  connect(browse_, &QPushButton::clicked, this, &CGeneralPage::OnBrowse);
}

void CGeneralPage::Init() {
  const QSignalBlocker blockUnits(unitList_);
  unitList_->clear();
  unitList_->addItems({ResText(IDS_UNIT_FRAMES), ResText(IDS_UNIT_SECONDS)});
  aspectList_->clear();
  aspectList_->addItems({ResText(IDS_ASPECT_ANY), ResText(IDS_ASPECT_4_3), ResText(IDS_ASPECT_16_9)});
  length_->SetRange(1, 32000);
  rate_->SetRange(1, 100);
  width_->SetRange(32, 4096);
  height_->SetRange(32, 4096);
  previousUnit_ = seriesUnit;
  colors_->Fill();
  colors_->Select(backColor);

  unitList_->setCurrentIndex(seriesUnit >= 0 && seriesUnit < 2 ? seriesUnit : -1);
  aspectList_->setCurrentIndex(aspect >= 0 && aspect < 3 ? aspect : -1);
  length_->SetNumber(seriesLength);
  rate_->SetNumber(frameRate);
  height_->SetNumber(height);
  width_->SetNumber(width);
  folder_->setText(QString::fromStdString(outputFolder));

  if (readOnly) {
    for (QWidget* w : findChildren<QWidget*>()) w->setEnabled(false);
  } else if (!folder_->completer()) {
    auto* model = new QFileSystemModel(folder_);
    model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model->setRootPath(QString());
    auto* completer = new QCompleter(model, folder_);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    folder_->setCompleter(completer);
  }
}

bool CGeneralPage::SaveData() {
  // A list without a selection (a stored value it doesn't offer) keeps the field.
  if (unitList_->currentIndex() >= 0) seriesUnit = unitList_->currentIndex();
  if (aspectList_->currentIndex() >= 0) aspect = aspectList_->currentIndex();
  int v = 0;
  if (!length_->Check(&v)) return false;
  seriesLength = v;
  if (!rate_->Check(&v)) return false;
  frameRate = static_cast<unsigned>(v);
  if (!width_->Check(&v)) return false;
  width = static_cast<unsigned>(v);
  if (!height_->Check(&v)) return false;
  height = static_cast<unsigned>(v);
  outputFolder = folder_->text().toStdString();
  return true;
}

bool CGeneralPage::OnApply() {
  backColor = colors_->GetColor();
  QString message;
  if (outputFolder.empty())
    message = ResText(IDS_MSG_INVALID_OUTPUT_FOLDER);
  else if (!EnsureFolder(outputFolder))
    message = QString::asprintf(ResText(IDS_MSG_CANNOT_CREATE_OUTPUT_FOLDER).toUtf8().constData(),
                                outputFolder.c_str());
  if (message.isEmpty()) return true;
  ShowDialogMessage(this, message);
  MakeActive();
  folder_->setFocus();
  return false;
}

void CGeneralPage::OnUnitChanged(int unit) {
  if (unit < 0 || unit == previousUnit_) return;
  std::optional<long long> rate = rate_->Number();
  if (!rate || *rate <= 0) return;
  // Inputs far beyond the range are cut first, so the arithmetic cannot overflow.
  long long length = std::clamp<long long>(length_->Number().value_or(0), 0, 1000000000);
  long long r = std::min<long long>(*rate, 1000000000);
  if (unit == 0)
    length = length * r;
  else
    length = (length + r - 1) / r;
  length_->SetNumber(std::min(length, kMaxLength));
  previousUnit_ = unit;
}

void CGeneralPage::OnAspectChosen(int) {
  // The larger side stays.
  std::optional<long long> w = width_->Number(), h = height_->Number();
  if (!w || !h) return;
  Derive(*w < *h);
}

void CGeneralPage::Derive(bool widthFromHeight) {
  int a = aspectList_->currentIndex();
  if (a != 1 && a != 2) return;
  long long n = a == 1 ? 4 : 16, d = a == 1 ? 3 : 9;
  NumberEdit* from = widthFromHeight ? height_ : width_;
  NumberEdit* to = widthFromHeight ? width_ : height_;
  std::optional<long long> typed = from->Number();
  if (!typed) return;
  const long long v = std::clamp<long long>(*typed, -1000000000, 1000000000);
  long long num = widthFromHeight ? n : d, den = widthFromHeight ? d : n;
  // Rounded to nearest (half away from zero), at least 1.
  long long r = (v * num * 2 + (v >= 0 ? den : -den)) / (den * 2);
  to->SetNumber(std::max<long long>(1, r));
}

void CGeneralPage::OnBrowse() {
  QString start = folder_->text();
  while (!start.isEmpty() && start.front().isSpace()) start.remove(0, 1);
  QString chosen = QFileDialog::getExistingDirectory(
      this, ResText(IDS_SELECT_OUTPUT_FOLDER), start,
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // Only a real folder that is not hidden replaces the text.
  QFileInfo info(chosen);
  if (!chosen.isEmpty() && info.isDir() && !info.isHidden()) folder_->setText(chosen);
}
