/*
 * Shows a modal options dialog for each of the three image encoders and stores the user's choices
 * in the encoder. Each constructor fills its widgets from the encoder's current settings, and only
 * the accept() override writes them back, so Cancel leaves the encoder as it was. The dialogs hold
 * a reference to the encoder, which must outlive them. Button ids, list indexes and slider values
 * are the encoder's own option values, so nothing is translated on the way in or out.
 */
#include "output/imageseq/imageoptionsdialogs.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "stringtable.h"

namespace {

QString Res(unsigned id) { return QString::fromStdString(LoadResString(id)); }

constexpr unsigned IDS_BMP_TITLE = 21160;
constexpr unsigned IDS_BMP_DEPTH_GROUP = 21161;
// Base of a run: the BMP dialog adds the button id, so 21162 + 1 reaches the true colour text. The
// order must match BmpEncoder::Depth.
constexpr unsigned IDS_BMP_HIGH_COLOUR = 21162;
constexpr unsigned IDS_BMP_TRUE_COLOUR = 21163;
constexpr unsigned IDS_PNG_TITLE = 21180;
constexpr unsigned IDS_PNG_INTERLACE = 21181;
constexpr unsigned IDS_PNG_INTERLACE_FIRST = 21182;  // "None", "Adam7"
constexpr unsigned IDS_PNG_FILTER = 21184;
// The list index is added to this id, giving 21185 to 21190 in the order of PngEncoder::Filter.
constexpr unsigned IDS_PNG_FILTER_FIRST = 21185;  // "None" ... "Adaptive"
constexpr unsigned IDS_JPEG_TITLE = 21200;
constexpr unsigned IDS_JPEG_QUALITY_GROUP = 21201;
constexpr unsigned IDS_JPEG_SMALL = 21202;
constexpr unsigned IDS_JPEG_HIGH = 21203;
constexpr unsigned IDS_JPEG_FORMAT_GROUP = 21204;
constexpr unsigned IDS_JPEG_BASELINE = 21205;  // then optimized, progressive
constexpr unsigned IDS_PERCENT = 24002;

// Both slots are virtual, so OK runs the accept() override of the dialog passed in, while Cancel
// closes it without storing anything.
QDialogButtonBox* AddOkCancel(QDialog* dialog, QVBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return buttons;
}

// Each dialog lives on the stack and exec() blocks until it closes. The result is not needed,
// since accept() has stored the choices by then.
class Dialogs final : public ImageEncoderDialogs {
public:
  void ConfigureJpeg(JpegEncoder& encoder, std::uint32_t withQuality, QWidget* parent) override {
    JpegOptionsDialog dialog(encoder, withQuality, parent);
    dialog.exec();
  }
  void ConfigurePng(PngEncoder& encoder, QWidget* parent) override {
    PngOptionsDialog dialog(encoder, parent);
    dialog.exec();
  }
  void ConfigureBmp(BmpEncoder& encoder, QWidget* parent) override {
    BmpOptionsDialog dialog(encoder, parent);
    dialog.exec();
  }
};

// Static because the encoders' side keeps a plain pointer to it; it has no state of its own.
Dialogs g_dialogs;

}  // namespace

void InstallImageEncoderDialogs() { SetImageEncoderDialogs(&g_dialogs); }

// ---------------------------------------------------------------------------

JpegOptionsDialog::JpegOptionsDialog(JpegEncoder& encoder, std::uint32_t withQuality,
                                     QWidget* parent)
    : QDialog(parent), encoder_(encoder), withQuality_(withQuality != 0) {
  setWindowTitle(Res(IDS_JPEG_TITLE));
  auto* layout = new QVBoxLayout(this);

  qualityGroup_ = new QGroupBox(Res(IDS_JPEG_QUALITY_GROUP), this);
  auto* qualityLayout = new QVBoxLayout(qualityGroup_);
  slider_ = new QSlider(Qt::Horizontal, qualityGroup_);
  // The encoder's own quality scale. One arrow step of 100 is one percent, a page step ten.
  slider_->setRange(0, 10000);
  slider_->setSingleStep(100);
  slider_->setPageStep(1000);
  slider_->setTickInterval(2000);
  slider_->setTickPosition(QSlider::TicksBelow);
  percent_ = new QLabel(qualityGroup_);
  percent_->setAlignment(Qt::AlignCenter);
  auto* ends = new QHBoxLayout;
  ends->addWidget(new QLabel(Res(IDS_JPEG_SMALL), qualityGroup_));
  ends->addStretch(1);
  ends->addWidget(new QLabel(Res(IDS_JPEG_HIGH), qualityGroup_));
  qualityLayout->addWidget(percent_);
  qualityLayout->addWidget(slider_);
  qualityLayout->addLayout(ends);
  layout->addWidget(qualityGroup_);
  // The group title's mnemonic moves the focus to the slider.
  qualityGroup_->setFocusProxy(slider_);

  formatGroup_ = new QGroupBox(Res(IDS_JPEG_FORMAT_GROUP), this);
  auto* formatLayout = new QVBoxLayout(formatGroup_);
  formats_ = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    auto* button = new QRadioButton(Res(IDS_JPEG_BASELINE + static_cast<unsigned>(i)), formatGroup_);
    // The id is the FormatOption value, which accept() reads back through checkedId().
    formats_->addButton(button, i);
    formatLayout->addWidget(button);
  }
  layout->addWidget(formatGroup_);
  AddOkCancel(this, layout);

  connect(slider_, &QSlider::valueChanged, this, &JpegOptionsDialog::ShowPercent);
  slider_->setValue(static_cast<int>(encoder.GetQuality()));
  // A new slider stands at 0 and setValue() signals only a change, so with a stored quality of 0
  // the label would stay blank without this call.
  ShowPercent(slider_->value());
  QAbstractButton* current = formats_->button(static_cast<int>(encoder.GetFormatOption()));
  if (current) current->setChecked(true);

  if (!withQuality_) {
    // The caller has its own quality control: only the format options show,
    // and the dialog shrinks to them.
    qualityGroup_->hide();
    if (current) current->setFocus();
  }
  adjustSize();
}

void JpegOptionsDialog::ShowPercent(int quality) {
  // Whole percent, rounded down: 7550 gives 75.
  percent_->setText(QString::fromStdString(FormatResString(IDS_PERCENT, quality * 100 / 10000)));
}

void JpegOptionsDialog::accept() {
  // With the quality group hidden, the encoder keeps the quality it had.
  if (withQuality_) encoder_.SetQuality(static_cast<std::uint32_t>(slider_->value()));
  // checkedId() is -1 when no button is checked; the stored option then stays.
  if (formats_->checkedId() >= 0) encoder_.SetFormatOption(static_cast<std::uint32_t>(formats_->checkedId()));
  QDialog::accept();
}

// ---------------------------------------------------------------------------

PngOptionsDialog::PngOptionsDialog(PngEncoder& encoder, QWidget* parent)
    : QDialog(parent), encoder_(encoder) {
  setWindowTitle(Res(IDS_PNG_TITLE));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  interlace_ = new QComboBox(this);
  for (unsigned i = 0; i < 2; ++i) interlace_->addItem(Res(IDS_PNG_INTERLACE_FIRST + i));
  filter_ = new QComboBox(this);
  // Six entries, FilterNone to FilterAdaptive, so that the index is the filter value itself.
  for (unsigned i = 0; i < 6; ++i) filter_->addItem(Res(IDS_PNG_FILTER_FIRST + i));
  form->addRow(Res(IDS_PNG_INTERLACE), interlace_);
  form->addRow(Res(IDS_PNG_FILTER), filter_);
  layout->addLayout(form);
  AddOkCancel(this, layout);
  // Set after the lists are filled, as an index without an entry would select nothing.
  interlace_->setCurrentIndex(static_cast<int>(encoder.GetInterlace()));
  filter_->setCurrentIndex(static_cast<int>(encoder.GetFilter()));
  adjustSize();
}

void PngOptionsDialog::accept() {
  encoder_.SetInterlace(static_cast<std::uint32_t>(interlace_->currentIndex()));
  encoder_.SetFilter(static_cast<std::uint32_t>(filter_->currentIndex()));
  QDialog::accept();
}

// ---------------------------------------------------------------------------

BmpOptionsDialog::BmpOptionsDialog(BmpEncoder& encoder, QWidget* parent)
    : QDialog(parent), encoder_(encoder) {
  setWindowTitle(Res(IDS_BMP_TITLE));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(Res(IDS_BMP_DEPTH_GROUP), this);
  auto* groupLayout = new QVBoxLayout(group);
  depths_ = new QButtonGroup(this);
  for (int i = 0; i < 2; ++i) {
    auto* button = new QRadioButton(Res(IDS_BMP_HIGH_COLOUR + static_cast<unsigned>(i)), group);
    depths_->addButton(button, i);
    groupLayout->addWidget(button);
  }
  layout->addWidget(group);
  AddOkCancel(this, layout);
  if (QAbstractButton* current = depths_->button(static_cast<int>(encoder.GetDepthOption())))
    current->setChecked(true);
  adjustSize();
}

void BmpOptionsDialog::accept() {
  // The choice also changes what GetCapabilities() reports: id 0 gives CAP_DEPTH16, id 1
  // CAP_DEPTH24.
  if (depths_->checkedId() >= 0) encoder_.SetDepthOption(static_cast<std::uint32_t>(depths_->checkedId()));
  QDialog::accept();
}
