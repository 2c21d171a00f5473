/*
 * Lets the user pick a media bit rate and a buffer window, keeping bitRate_ as the one rate behind
 * the drop-down, the media field and the effective field. Choosing an audience or leaving a field
 * updates bitRate_, after which ShowRates rewrites both fields from it. Typing merely switches the
 * drop-down to Custom; the text is read when the field loses focus or in accept. The buffer choice
 * is read in accept alone. Because bitRate_ changes while the dialog is open and Cancel does not
 * undo it, callers should read the results after an accepted dialog.
 */
#include "output/wmv/wmvoptionsdialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/base/userinterface.h"
#include "output/bitrate.h"
#include "stringtable.h"

namespace {

constexpr unsigned IDS_CUSTOM = 8192, IDS_BUFFER_MESSAGE = 177, IDS_RATE_MESSAGE = 178;
constexpr unsigned IDS_CAPTION = 22600, IDS_AUDIENCE = 22601, IDS_MEDIA = 22602, IDS_EFFECTIVE = 22603,
                   IDS_BUFFER = 22604, IDS_DEFAULT = 22605, IDS_CUSTOM_BUFFER = 22606, IDS_SECONDS = 22607;
// Limits for a typed rate, in bits per second. The audiences in the table all lie inside them.
constexpr std::uint32_t kLowest = 10000, kHighest = 10000000;

// The position in this table is also the row in the drop-down, and the row after the last one is
// Custom. A new audience therefore moves Custom along without further changes, but the order here
// and the order of adding must stay the same.
const Audience kAudiences[] = {
    {8193, 13000},   {8194, 18000},   {8195, 20000},   {8196, 25000},  {8197, 30000},
    {8198, 32000},   {8199, 45000},   {8200, 93000},   {8201, 143000}, {8202, 218000},
    {8203, 341000},  {8204, 691000},  {8205, 1000000}, {8206, 1500000}, {8207, 2000000},
};

QString Text(unsigned id) { return QString::fromStdString(LoadResString(id)); }

// A typed rate, limited and rounded; false when the text is no rate at all.
bool ReadRate(const QLineEdit* edit, std::uint32_t& value) {
  double rate = 0;
  if (!ParseBitRate(edit->text().toStdString(), rate)) return false;
  // Clamping comes before rounding, so the rounded number always fits the 32-bit result: 5000
  // becomes 10000, and 20000000 becomes 10000000.
  rate = std::clamp(rate, static_cast<double>(kLowest), static_cast<double>(kHighest));
  value = static_cast<std::uint32_t>(std::lround(rate));
  return true;
}

}  // namespace

// The overhead grows in steps with the media rate, and a rate exactly on a threshold takes the
// lower step: 30000 gives 34000, while 30001 gives 35001. MediaBitRate depends on these same
// steps, so the two must be changed together.
std::uint32_t EffectiveBitRate(std::uint32_t m) {
  const std::uint32_t overhead = m > 225000 ? 9000 : m > 70000 ? 7000 : m > 45000 ? 6000 : m > 30000 ? 5000
                                 : m > 16000 ? 4000 : 3000;
  return m + overhead;
}

// Each limit is the highest effective rate of the step below or lies in the gap above it, so any
// media rate above zero survives the round trip: 45001 becomes 51001 and comes back as 45001.
// Effective rates inside a gap are produced by no media rate and shift when shown again: 20000
// gives 17000, which EffectiveBitRate turns into 21000. The last line keeps the subtraction from
// wrapping below zero.
std::uint32_t MediaBitRate(std::uint32_t e) {
  if (e > 234000) return e - 9000;
  if (e > 77000) return e - 7000;
  if (e > 51000) return e - 6000;
  if (e > 35000) return e - 5000;
  if (e > 20000) return e - 4000;
  if (e > 3000) return e - 3000;
  return 3000;
}

const Audience* Audiences(std::size_t* count) {
  if (count) *count = std::size(kAudiences);
  return kAudiences;
}

// The window comes in milliseconds and is kept as whole seconds, rounded to the nearest: 2500
// becomes 3 and 2499 becomes 2. The default marker has to be tested first, since adding 500 to it
// would wrap around and lose it.
WindowsMediaOptionsDialog::WindowsMediaOptionsDialog(std::uint32_t bitRate, std::uint32_t bufferWindow,
                                                     QWidget* parent)
    : QDialog(parent),
      bitRate_(bitRate),
      seconds_value_(bufferWindow == kDefaultWindow ? kDefaultWindow : (bufferWindow + 500) / 1000) {
  setWindowTitle(Text(IDS_CAPTION));
  audience_ = new QComboBox(this);
  media_ = new QLineEdit(this);
  effective_ = new QLineEdit(this);
  defaultBuffer_ = new QRadioButton(Text(IDS_DEFAULT), this);
  customBuffer_ = new QRadioButton(Text(IDS_CUSTOM_BUFFER), this);
  seconds_ = new QLineEdit(this);
  // The validator keeps out everything but digits, yet an empty field and too large a number still
  // pass; accept checks those.
  seconds_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), seconds_));
  // Each input carries its number from the header as a dynamic property, so it can be told apart
  // without its pointer.
  for (auto [widget, id] : {std::pair<QWidget*, int>{audience_, kAudience}, {media_, kMediaRate},
                            {effective_, kEffectiveRate}, {defaultBuffer_, kDefault}, {customBuffer_, kCustom},
                            {seconds_, kSeconds}})
    widget->setProperty("controlId", id);

  // The drop-down is as wide as its widest text, a scroll bar and "WW".
  const QFontMetrics metrics(audience_->font());
  int widest = 0;
  for (const Audience& a : kAudiences) {
    audience_->addItem(Text(a.textId), QVariant::fromValue(a.bitRate));
    widest = std::max(widest, metrics.horizontalAdvance(Text(a.textId)));
  }
  audience_->view()->setMinimumWidth(widest + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                                     metrics.horizontalAdvance(QStringLiteral("WW")));

  auto* grid = new QGridLayout;
  auto* audienceLabel = new QLabel(Text(IDS_AUDIENCE), this);
  audienceLabel->setBuddy(audience_);
  auto* mediaLabel = new QLabel(Text(IDS_MEDIA), this);
  mediaLabel->setBuddy(media_);
  auto* effectiveLabel = new QLabel(Text(IDS_EFFECTIVE), this);
  effectiveLabel->setBuddy(effective_);
  grid->addWidget(audienceLabel, 0, 0);
  grid->addWidget(audience_, 0, 1);
  grid->addWidget(mediaLabel, 1, 0);
  grid->addWidget(media_, 1, 1);
  grid->addWidget(effectiveLabel, 2, 0);
  grid->addWidget(effective_, 2, 1);

  auto* buffer = new QGroupBox(Text(IDS_BUFFER), this);
  auto* bufferRow = new QHBoxLayout(buffer);
  // The row belongs to the group box, so both radio buttons become its children. Sharing that
  // parent is what makes them exclude each other; no button group is involved.
  bufferRow->addWidget(defaultBuffer_);
  bufferRow->addWidget(customBuffer_);
  bufferRow->addWidget(seconds_);
  bufferRow->addWidget(new QLabel(Text(IDS_SECONDS), buffer));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &WindowsMediaOptionsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &WindowsMediaOptionsDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buffer);
  layout->addWidget(buttons);

  ShowRates();
  SelectAudience();
  const bool isDefault = seconds_value_ == kDefaultWindow;
  (isDefault ? defaultBuffer_ : customBuffer_)->setChecked(true);
  // With the default window the disabled field still shows 3, the same text BufferChoiceChanged
  // puts there when the user returns to the default.
  seconds_->setText(QString::number(isDefault ? 3u : seconds_value_));
  seconds_->setEnabled(!isDefault);

  // Only the user's own choices and typing count, not the dialog's refreshes.
  connect(audience_, qOverload<int>(&QComboBox::activated), this, &WindowsMediaOptionsDialog::AudienceChosen);
  connect(media_, &QLineEdit::textEdited, this, [this] { SelectCustom(); });
  connect(effective_, &QLineEdit::textEdited, this, [this] { SelectCustom(); });
  media_->installEventFilter(this);
  effective_->installEventFilter(this);
  connect(defaultBuffer_, &QRadioButton::toggled, this, &WindowsMediaOptionsDialog::BufferChoiceChanged);
  connect(customBuffer_, &QRadioButton::toggled, this, &WindowsMediaOptionsDialog::BufferChoiceChanged);
}

bool WindowsMediaOptionsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    // The field is read before the event goes on to the base class, and the event is not
    // swallowed, so the line edit still does its own focus handling.
    if (watched == media_) MediaLeft();
    else if (watched == effective_) EffectiveLeft();
  }
  return QDialog::eventFilter(watched, event);
}

bool WindowsMediaOptionsDialog::CustomAudience() const {
  // An empty selection has index -1 and so does not count as Custom.
  return audience_->currentIndex() >= static_cast<int>(std::size(kAudiences));
}

void WindowsMediaOptionsDialog::ShowRates() {
  media_->setText(QString::fromStdString(FormatBitRate(bitRate_)));
  effective_->setText(QString::fromStdString(FormatBitRate(EffectiveBitRate(bitRate_))));
}

// A rate that equals no audience exactly is shown as Custom.
void WindowsMediaOptionsDialog::SelectAudience() {
  for (int i = 0; i < static_cast<int>(std::size(kAudiences)); ++i) {
    if (kAudiences[i].bitRate == bitRate_) {
      audience_->setCurrentIndex(i);
      return;
    }
  }
  SelectCustom();
}

void WindowsMediaOptionsDialog::SelectCustom() {
  // "Custom" is appended once, when first needed.
  if (audience_->count() == static_cast<int>(std::size(kAudiences))) audience_->addItem(Text(IDS_CUSTOM));
  audience_->setCurrentIndex(static_cast<int>(std::size(kAudiences)));
}

void WindowsMediaOptionsDialog::AudienceChosen(int index) {
  // Choosing Custom itself leaves the rate and both fields as they are, as a starting point for
  // typing.
  if (index < 0 || index >= static_cast<int>(std::size(kAudiences))) return;
  bitRate_ = kAudiences[index].bitRate;
  ShowRates();
}

// Text that is no rate leaves bitRate_ alone, and ShowRates then puts the previous rate back in
// the field. Typing has already selected Custom, so the loop is needed to return to an audience
// when the rate matches one: 20000 selects row 2. Without a match the selection stays.
void WindowsMediaOptionsDialog::MediaLeft() {
  std::uint32_t value = 0;
  if (ReadRate(media_, value)) bitRate_ = value;
  ShowRates();
  for (int i = 0; i < static_cast<int>(std::size(kAudiences)); ++i)
    if (kAudiences[i].bitRate == bitRate_) audience_->setCurrentIndex(i);
}

void WindowsMediaOptionsDialog::EffectiveLeft() {
  std::uint32_t value = 0;
  if (ReadRate(effective_, value)) bitRate_ = MediaBitRate(value);
  ShowRates();
  for (int i = 0; i < static_cast<int>(std::size(kAudiences)); ++i)
    if (kAudiences[i].bitRate == bitRate_) audience_->setCurrentIndex(i);
}

void WindowsMediaOptionsDialog::BufferChoiceChanged() {
  seconds_->setEnabled(customBuffer_->isChecked());
  if (defaultBuffer_->isChecked()) seconds_->setText(QStringLiteral("3"));
}

std::uint32_t WindowsMediaOptionsDialog::BufferWindow() const {
  // The marker must be passed through before multiplying. An accepted custom value is at most 120
  // seconds, or 120000 milliseconds.
  return seconds_value_ == kDefaultWindow ? kDefaultWindow : seconds_value_ * 1000;
}

void WindowsMediaOptionsDialog::accept() {
  // A field still being edited counts as left.
  if (media_->hasFocus()) MediaLeft();
  // This must come before the range check, because it can still change bitRate_. A typed effective
  // rate is clamped before the overhead comes off, so 10000 leaves a media rate of 7000, which the
  // check below then refuses.
  if (effective_->hasFocus()) EffectiveLeft();
  if (CustomAudience() && (bitRate_ < kLowest || bitRate_ > kHighest)) {
    AppUI().MessageBox(LoadResString(IDS_RATE_MESSAGE), UserInterface::Icon::Exclamation, UserInterface::Buttons::Ok);
    media_->setFocus();
    return;
  }
  if (customBuffer_->isChecked()) {
    bool ok = false;
    const unsigned seconds = seconds_->text().toUInt(&ok);
    // An empty field fails the conversion, so it gets the same message as 0 or 121. Returning
    // without the base class call keeps the dialog open.
    if (!ok || seconds < 1 || seconds > 120) {
      AppUI().MessageBox(LoadResString(IDS_BUFFER_MESSAGE), UserInterface::Icon::Exclamation,
                         UserInterface::Buttons::Ok);
      seconds_->setFocus();
      seconds_->selectAll();
      return;
    }
    seconds_value_ = seconds;
  } else {
    seconds_value_ = kDefaultWindow;
  }
  QDialog::accept();
}
