#include "dialogs/realmediaoptionsdialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "dialogs/dialogutil.h"
#include "output/bitrate.h"

namespace {

constexpr unsigned IDS_TITLE = 21360;
constexpr unsigned IDS_ENCODING_GROUP = 21361;
constexpr unsigned IDS_VIDEO_MODE = 21362;
constexpr unsigned IDS_AUDIENCE = 21363;
constexpr unsigned IDS_BIT_RATE_GROUP = 21364;
constexpr unsigned IDS_CONSTANT = 21365;
constexpr unsigned IDS_VARIABLE = 21366;
constexpr unsigned IDS_MAXIMUM = 21367;
constexpr unsigned IDS_AVERAGE = 21368;
constexpr unsigned IDS_QUALITY = 21369;
constexpr unsigned IDS_ADVANCED_GROUP = 21370;
constexpr unsigned IDS_LATENCY = 21371;
constexpr unsigned IDS_SECONDS = 21372;
constexpr unsigned IDS_LOSS = 21373;
constexpr unsigned IDS_CUSTOM = 8192;
constexpr unsigned IDS_LATENCY_NOT_NUMBER = 24952;
constexpr unsigned IDS_MODE_NORMAL = 191, IDS_MODE_SHARPEST = 192, IDS_MODE_SMOOTHEST = 193, IDS_MODE_SLIDES = 194;

constexpr std::uint32_t kMinBitRate = 10000, kMaxBitRate = 10000000;

class Dialogs final : public RealMediaDialogs {
public:
  bool ConfigureRealMedia(RealMediaSettings& settings, QWidget* parent) override {
    RealMediaOptionsDialog dialog(settings, parent);
    return dialog.exec() == QDialog::Accepted;
  }
};
Dialogs g_dialogs;

}  // namespace

const std::array<RealAudience, 15> kRealAudiences = {{
    {8193, 0, 30, 20000, 28000},
    {8196, 0, 30, 34000, 56000},
    {8199, 0, 35, 50000, 56000},
    {8200, 0, 40, 100000, 112000},
    {8209, 0, 60, 150000, 180000},
    {8201, 0, 70, 225000, 256000},
    {8202, 0, 77, 350000, 384000},
    {8212, 1, 77, 350000, 700000},
    {8210, 0, 84, 450000, 512000},
    {8213, 1, 84, 450000, 900000},
    {8203, 0, 88, 700000, 768000},
    {8214, 1, 88, 700000, 1400000},
    {8204, 0, 92, 900000, 1000000},
    {8215, 1, 92, 1000000, 2000000},
    {8216, 1, 95, 1500000, 3000000},
}};

void InstallRealMediaDialogs() { SetRealMediaDialogs(&g_dialogs); }

bool RealMediaOptionsDialog::ParseQuality(const QString& input, std::uint8_t& quality) {
  const QString text = input.trimmed();
  int i = 0;
  unsigned long long value = 0;
  while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
    value = std::min<unsigned long long>(value * 10 + static_cast<unsigned>(text[i].unicode() - '0'), 1000);
    ++i;
  }
  if (i == 0) return false;
  while (i < text.size() && text[i].isSpace()) ++i;
  if (i < text.size() && text[i] != '%') return false;
  quality = static_cast<std::uint8_t>(std::clamp<unsigned long long>(value, 1, 100));
  return true;
}

RealMediaOptionsDialog::RealMediaOptionsDialog(RealMediaSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setWindowTitle(ResText(IDS_TITLE));
  current_ = {0, settings.encodingType, settings.quality, settings.avgBitrate, settings.maxBitrate};

  auto* layout = new QVBoxLayout(this);
  // Encoding settings.
  auto* encoding = new QGroupBox(ResText(IDS_ENCODING_GROUP), this);
  auto* encodingGrid = new QGridLayout(encoding);
  videoMode_ = new QComboBox(encoding);
  audience_ = new QComboBox(encoding);
  auto* modeLabel = new QLabel(ResText(IDS_VIDEO_MODE), encoding);
  auto* audienceLabel = new QLabel(ResText(IDS_AUDIENCE), encoding);
  modeLabel->setBuddy(videoMode_);
  audienceLabel->setBuddy(audience_);
  encodingGrid->addWidget(modeLabel, 0, 0);
  encodingGrid->addWidget(videoMode_, 0, 1);
  encodingGrid->addWidget(audienceLabel, 1, 0);
  encodingGrid->addWidget(audience_, 1, 1);
  encodingGrid->setColumnStretch(1, 1);
  layout->addWidget(encoding);

  // Bit rate.
  auto* rates = new QGroupBox(ResText(IDS_BIT_RATE_GROUP), this);
  auto* grid = new QGridLayout(rates);
  constant_ = new QRadioButton(ResText(IDS_CONSTANT), rates);
  variable_ = new QRadioButton(ResText(IDS_VARIABLE), rates);
  average_ = new QRadioButton(ResText(IDS_AVERAGE), rates);
  quality_ = new QRadioButton(ResText(IDS_QUALITY), rates);
  maximumLabel_ = new QLabel(ResText(IDS_MAXIMUM), rates);
  constantEdit_ = new QLineEdit(rates);
  maximumEdit_ = new QLineEdit(rates);
  averageEdit_ = new QLineEdit(rates);
  qualityEdit_ = new QLineEdit(rates);
  maximumLabel_->setBuddy(maximumEdit_);
  for (QRadioButton* b : {constant_, variable_, average_, quality_}) b->setAutoExclusive(false);
  grid->addWidget(constant_, 0, 0, 1, 2);
  grid->addWidget(constantEdit_, 0, 2);
  grid->addWidget(variable_, 1, 0, 1, 2);
  grid->addWidget(maximumLabel_, 2, 1);
  grid->addWidget(maximumEdit_, 2, 2);
  grid->addWidget(average_, 3, 1);
  grid->addWidget(averageEdit_, 3, 2);
  grid->addWidget(quality_, 4, 1);
  grid->addWidget(qualityEdit_, 4, 2);
  grid->setColumnMinimumWidth(0, 16);
  layout->addWidget(rates);

  // Advanced settings.
  auto* advanced = new QGroupBox(ResText(IDS_ADVANCED_GROUP), this);
  auto* advancedGrid = new QGridLayout(advanced);
  latency_ = new QLineEdit(advanced);
  auto* latencyLabel = new QLabel(ResText(IDS_LATENCY), advanced);
  latencyLabel->setBuddy(latency_);
  loss_ = new QCheckBox(ResText(IDS_LOSS), advanced);
  advancedGrid->addWidget(latencyLabel, 0, 0);
  advancedGrid->addWidget(latency_, 0, 1);
  advancedGrid->addWidget(new QLabel(ResText(IDS_SECONDS), advanced), 0, 2);
  advancedGrid->addWidget(loss_, 1, 0, 1, 3);
  layout->addWidget(advanced);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  SetControlId(buttons->button(QDialogButtonBox::Ok), 1);
  SetControlId(buttons->button(QDialogButtonBox::Cancel), 2);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  SetControlId(videoMode_, kVideoMode);
  SetControlId(audience_, kAudience);
  SetControlId(constant_, kConstant);
  SetControlId(constantEdit_, kConstantEdit);
  SetControlId(variable_, kVariable);
  SetControlId(maximumLabel_, kMaximumLabel);
  SetControlId(maximumEdit_, kMaximumEdit);
  SetControlId(average_, kAverage);
  SetControlId(averageEdit_, kAverageEdit);
  SetControlId(quality_, kQuality);
  SetControlId(qualityEdit_, kQualityEdit);
  SetControlId(latency_, kLatencyEdit);
  SetControlId(loss_, kLossProtection);

  // Opening: latency with up to six significant digits, loss protection.
  latency_->setText(QString::number(static_cast<double>(settings.startupLatency), 'g', 6));
  loss_->setChecked(settings.lossProtection != 0);
  // The four video modes in the text's order; each item carries the mode it
  // stands for, so that a text always gives its own mode.
  struct Mode {
    unsigned textId;
    int mode;
  };
  std::array<Mode, 4> modes = {{{IDS_MODE_NORMAL, 0}, {IDS_MODE_SMOOTHEST, 1}, {IDS_MODE_SHARPEST, 2},
                                {IDS_MODE_SLIDES, 3}}};
  std::sort(modes.begin(), modes.end(),
            [](const Mode& a, const Mode& b) { return ResText(a.textId).localeAwareCompare(ResText(b.textId)) < 0; });
  for (const Mode& m : modes) videoMode_->addItem(ResText(m.textId), m.mode);
  const int modeItem = videoMode_->findData(static_cast<int>(settings.videoMode));
  videoMode_->setCurrentIndex(modeItem >= 0 ? modeItem : videoMode_->findData(0));

  // The audiences, remembering the last one equal to the settings.
  int match = -1, widest = 0;
  const QFontMetrics metrics(audience_->font());
  for (std::size_t row = 0; row < kRealAudiences.size(); ++row) {
    const QString label = ResText(kRealAudiences[row].labelId);
    audience_->addItem(label, static_cast<int>(row));
    widest = std::max(widest, metrics.horizontalAdvance(label));
    if (kRealAudiences[row] == current_) match = static_cast<int>(row);
  }
  audience_->view()->setMinimumWidth(widest + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                                     metrics.horizontalAdvance(QStringLiteral("WW")));
  if (match >= 0) audience_->setCurrentIndex(match);
  else SelectCustom();

  connect(audience_, qOverload<int>(&QComboBox::activated), this, [this] { RefreshFields(); });
  for (QRadioButton* b : {constant_, variable_, average_, quality_})
    connect(b, &QRadioButton::clicked, this, [this, b] { ChooseType(b); });
  for (QLineEdit* e : {constantEdit_, maximumEdit_, averageEdit_, qualityEdit_})
    connect(e, &QLineEdit::textEdited, this, [this] { Typed(); });
  connect(constantEdit_, &QLineEdit::editingFinished, this, [this] { Left(Field::Constant); });
  connect(averageEdit_, &QLineEdit::editingFinished, this, [this] { Left(Field::Average); });
  connect(maximumEdit_, &QLineEdit::editingFinished, this, [this] { Left(Field::Maximum); });
  connect(qualityEdit_, &QLineEdit::editingFinished, this, [this] { Left(Field::Quality); });

  audience_->setFocus();
  RefreshFields();
}

int RealMediaOptionsDialog::SelectedRow() const {
  const QVariant item = audience_->currentData();
  const int row = item.isValid() ? item.toInt() : -1;
  return row >= 0 && row < static_cast<int>(kRealAudiences.size()) ? row : -1;
}

void RealMediaOptionsDialog::SelectCustom() {
  if (customItem_ == -1) {
    audience_->addItem(ResText(IDS_CUSTOM), -1);
    customItem_ = audience_->count() - 1;
  }
  audience_->setCurrentIndex(customItem_);
}

void RealMediaOptionsDialog::ShowType(std::uint8_t t) {
  constant_->setChecked(t == 0);
  variable_->setChecked(t != 0);
  average_->setChecked(t == 1);
  quality_->setChecked(t == 2);
  average_->setEnabled(t != 0);
  quality_->setEnabled(t != 0);
  maximumLabel_->setEnabled(t != 0);
  constantEdit_->setEnabled(t == 0);
  maximumEdit_->setEnabled(t != 0);
  averageEdit_->setEnabled(t == 1);
  qualityEdit_->setEnabled(t == 2);
}

void RealMediaOptionsDialog::ShowBitRate(QLineEdit* edit, std::uint32_t value) {
  ++updating_;
  edit->setText(QString::fromStdString(FormatBitRate(value)));
  --updating_;
}

void RealMediaOptionsDialog::RefreshFields() {
  const int row = SelectedRow();
  const RealAudience& source = row >= 0 ? kRealAudiences[static_cast<std::size_t>(row)] : current_;
  ShowType(source.type);
  ShowBitRate(constantEdit_, source.average);
  ShowBitRate(averageEdit_, source.average);
  ShowBitRate(maximumEdit_, source.EffectiveMaximum());
  ++updating_;
  qualityEdit_->setText(QString::asprintf("%d%%", source.quality));
  --updating_;
}

void RealMediaOptionsDialog::ChooseType(QRadioButton* button) {
  const int row = SelectedRow();
  std::uint8_t k;
  if (button == constant_) {
    if (current_.type != 0) lastVariable_ = current_.type;
    k = 0;
  } else if (button == variable_) {
    if (row >= 0 && kRealAudiences[static_cast<std::size_t>(row)].type != 0)
      lastVariable_ = kRealAudiences[static_cast<std::size_t>(row)].type;
    k = lastVariable_;
  } else {
    k = button == average_ ? 1 : 2;
  }
  if (k != 0) lastVariable_ = k;
  if (row >= 0) current_ = kRealAudiences[static_cast<std::size_t>(row)];
  current_.type = k;

  int match = -1;
  for (std::size_t r = 0; r < kRealAudiences.size(); ++r)
    if (kRealAudiences[r] == current_) match = static_cast<int>(r);
  int item = -1;
  if (match >= 0)
    for (int i = audience_->count() - 1; i >= 0 && item < 0; --i)
      if (audience_->itemData(i).toInt() == match) item = i;
  if (item >= 0) {
    audience_->setCurrentIndex(item);
    ShowType(k);
  } else {
    SelectCustom();
    RefreshFields();
    RaiseMaximum();
  }
}

bool RealMediaOptionsDialog::RaiseMaximum() {
  if (current_.type != 1) return false;
  const std::uint32_t step = current_.average < 1000000 ? 1000 : 10000;
  if (current_.maximum >= current_.average + step) return false;
  current_.maximum = current_.average + step;
  ShowBitRate(maximumEdit_, current_.maximum);
  return true;
}

void RealMediaOptionsDialog::Typed() {
  if (updating_ > 0) return;
  const int row = SelectedRow();
  if (row < 0) return;
  current_ = kRealAudiences[static_cast<std::size_t>(row)];
  SelectCustom();
}

void RealMediaOptionsDialog::ReadBitRate(const QLineEdit* edit, std::uint32_t& value) {
  double bits = 0;
  if (!ParseBitRate(edit->text().toStdString(), bits)) return;
  bits = std::clamp(bits, static_cast<double>(kMinBitRate), static_cast<double>(kMaxBitRate));
  value = static_cast<std::uint32_t>(std::floor(bits + 0.5));
}

void RealMediaOptionsDialog::Left(Field field) {
  switch (field) {
    case Field::Constant:
    case Field::Average:
      ReadBitRate(field == Field::Constant ? constantEdit_ : averageEdit_, current_.average);
      ShowBitRate(constantEdit_, current_.average);
      ShowBitRate(averageEdit_, current_.average);
      RaiseMaximum();
      break;
    case Field::Maximum:
      ReadBitRate(maximumEdit_, current_.maximum);
      if (!RaiseMaximum()) ShowBitRate(maximumEdit_, current_.maximum);
      break;
    case Field::Quality: {
      ParseQuality(qualityEdit_->text(), current_.quality);
      ++updating_;
      qualityEdit_->setText(QString::asprintf("%d%%", current_.quality));
      --updating_;
      break;
    }
  }
}

void RealMediaOptionsDialog::accept() {
  // A decimal number with a '.' or the user's decimal separator.
  const QString latencyText = latency_->text().trimmed();
  bool number = false;
  double latency = QLocale::c().toDouble(latencyText, &number);
  if (!number) latency = QLocale().toDouble(latencyText, &number);
  if (!number || !std::isfinite(latency)) {
    ShowDialogMessage(this, ResText(IDS_LATENCY_NOT_NUMBER));
    latency_->setFocus();
    latency_->selectAll();
    return;
  }
  const int row = SelectedRow();
  RealAudience source;
  if (row >= 0) {
    source = kRealAudiences[static_cast<std::size_t>(row)];
  } else {
    // The two fields of the type are read as on leaving them.
    switch (current_.type) {
      case 0: Left(Field::Constant); Left(Field::Quality); break;
      case 1: Left(Field::Average); Left(Field::Maximum); break;
      default: Left(Field::Average); Left(Field::Quality); break;
    }
    source = current_;
  }
  settings_.videoMode = static_cast<std::uint8_t>(videoMode_->currentData().toInt());
  settings_.avgBitrate = source.average;
  settings_.maxBitrate = source.EffectiveMaximum();
  settings_.quality = source.quality;
  settings_.encodingType = source.type;
  settings_.startupLatency = static_cast<float>(latency);
  settings_.lossProtection = loss_->isChecked() ? 1 : 0;
  QDialog::accept();
}
