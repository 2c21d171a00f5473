/*
 * Lets the user pick an output format, a compressor for it, and quality and keyframe settings.
 * Init fills the controls from the page's fields and the document; choosing a format refills the
 * compressor list, and choosing a compressor decides which other controls apply. chosen_ remembers
 * the compressor picked for each format, so switching back and forth loses nothing. SaveData
 * copies the format and keyframe controls to the fields, while OnApply takes the quality and hands
 * the picked compressors to the document's formats.
 */
#include "dialogs/formatpage.h"

#include <QAbstractItemView>
#include <QBitmap>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "dialogs/dialogutil.h"
#include "dialogs/optionsdocument.h"
#include "output/movieformats.h"
#include "stringids.h"

namespace {

constexpr unsigned IDS_LABEL_OUTPUT_FORMAT = 21240, IDS_LABEL_COMPRESSOR = 21241,
                   IDS_BUTTON_CONFIGURE = 21242, IDS_LABEL_QUALITY = 21243,
                   IDS_BUTTON_DEFAULT = 21244, IDS_CHECK_KEYFRAME = 21245;
// This is the role QComboBox::addItem stores its user data under, so the value Init passes there
// is what FormatItemAvailable reads.
constexpr int kAvailableRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1;  // the format's name without the note
constexpr int kMarkerWidth = 16, kMarkerHeight = 9;

// The format list: the name (with the "not available" note), a cross or check mark at
// the right end.
class FormatItemDelegate final : public QStyledItemDelegate {
public:
  // The combo box that owns this delegate is a child of the page, so the page pointer holds while
  // rows are painted. The glyphs are drawn once and reused for each row.
  explicit FormatItemDelegate(const CPictureFormatPage* page, QObject* parent)
      : QStyledItemDelegate(parent), page_(page), glyphs_(CPictureFormatPage::MarkerGlyphs()) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    painter->save();
    const QPalette& pal = option.palette;
    bool enabled = option.state & QStyle::State_Enabled;
    bool selected = option.state & QStyle::State_Selected;
    QColor back, text;
    // Tested before the selection, so a disabled row is never highlighted.
    if (!enabled) {
      back = pal.color(QPalette::Button);
      text = pal.color(QPalette::Disabled, QPalette::Text);
    } else if (selected) {
      back = pal.color(QPalette::Highlight);
      text = pal.color(QPalette::HighlightedText);
    } else {
      back = pal.color(QPalette::Base);
      text = pal.color(QPalette::Text);
    }
    painter->fillRect(option.rect, back);
    // Keeps 21 pixels free on the right: 16 for the marker, 3 before it and 2 after it. In a row
    // 200 wide the text ends at 178 and the marker covers 182 to 197.
    QRect textRect = option.rect.adjusted(2, 0, -(kMarkerWidth + 3 + 2), 0);
    QString label = page_->FormatItemText(index.row());
    painter->setPen(text);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(label, Qt::ElideRight, textRect.width()));
    // The marker: the cross for a format that can't be used, the check mark otherwise,
    // in the selected text colour or gray.
    bool available = page_->FormatItemAvailable(index.row());
    QImage glyph = glyphs_.copy(available ? kMarkerWidth : 0, 0, kMarkerWidth, kMarkerHeight);
    // The glyph only supplies the shape; the colour comes from the filled pixmap, so one
    // black-and-white picture serves selected, plain and disabled rows.
    QBitmap mask = QBitmap::fromImage(glyph.createMaskFromColor(qRgb(0, 0, 0), Qt::MaskOutColor));
    QPixmap marker(kMarkerWidth, kMarkerHeight);
    marker.fill(selected && enabled ? pal.color(QPalette::HighlightedText)
                                    : pal.color(QPalette::Disabled, QPalette::Text));
    marker.setMask(mask);
    int x = textRect.right() + 1 + 3;
    int y = option.rect.top() + (option.rect.height() - kMarkerHeight) / 2;
    painter->drawPixmap(x, y, marker);
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(text, 1, Qt::DotLine));
      painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
  }

private:
  const CPictureFormatPage* page_;
  QImage glyphs_;
};

}  // namespace

// Both glyphs share one image, the cross in the left half and the check mark in the right, where
// paint cuts them out.
QImage CPictureFormatPage::MarkerGlyphs() {
  QImage image(2 * kMarkerWidth, kMarkerHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  auto set = [&image](int x, int y) {
    if (x >= 0 && x < image.width() && y >= 0 && y < image.height()) image.setPixel(x, y, qRgb(0, 0, 0));
  };
  // Cross: two diagonals, two pixels thick, in the first glyph.
  for (int i = 0; i < 7; ++i) {
    set(4 + i, 1 + i);
    set(5 + i, 1 + i);
    set(10 - i, 1 + i);
    set(11 - i, 1 + i);
  }
  // Check mark in the second glyph: a short stroke down, a long one up.
  const int ox = kMarkerWidth;
  // Within its glyph the short stroke ends at column 5, rows 6 and 7, and the long one starts
  // beside it at column 6 in the same rows, so the two join without a gap.
  for (int i = 0; i < 3; ++i) {
    set(ox + 3 + i, 4 + i);
    set(ox + 3 + i, 5 + i);
  }
  for (int i = 0; i < 7; ++i) {
    set(ox + 6 + i, 6 - i);
    set(ox + 6 + i, 7 - i);
  }
  return image;
}

CPictureFormatPage::CPictureFormatPage(OptionsDocument* document, QWidget* parent)
    : OptionsPage(ResText(IDS_PAGE_FORMAT), parent), document_(document) {
  formats_ = new QComboBox(this);
  // setItemDelegate doesn't take ownership; the combo box as parent does.
  formats_->setItemDelegate(new FormatItemDelegate(this, formats_));
  compressors_ = new QComboBox(this);
  configure_ = new QPushButton(ResText(IDS_BUTTON_CONFIGURE), this);
  slider_ = new QSlider(Qt::Horizontal, this);
  low_ = new QLabel(this);
  high_ = new QLabel(this);
  percent_ = new QLabel(this);
  default_ = new QPushButton(ResText(IDS_BUTTON_DEFAULT), this);
  keyCheck_ = new QCheckBox(ResText(IDS_CHECK_KEYFRAME), this);
  interval_ = new NumberEdit(this);
  unit_ = new QLabel(this);
  SetControlId(formats_, kFormatList);
  SetControlId(compressors_, kCompressorList);
  SetControlId(configure_, kConfigure);
  SetControlId(slider_, kSlider);
  SetControlId(low_, kLowLabel);
  SetControlId(high_, kHighLabel);
  SetControlId(percent_, kPercent);
  SetControlId(default_, kDefault);
  SetControlId(keyCheck_, kKeyframeCheck);
  SetControlId(interval_, kInterval);
  SetControlId(unit_, kUnit);

  auto* grid = new QGridLayout;
  auto* formatLabel = new QLabel(ResText(IDS_LABEL_OUTPUT_FORMAT), this);
  formatLabel->setBuddy(formats_);
  auto* compressorLabel = new QLabel(ResText(IDS_LABEL_COMPRESSOR), this);
  compressorLabel->setBuddy(compressors_);
  auto* qualityLabel = new QLabel(ResText(IDS_LABEL_QUALITY), this);
  qualityLabel->setBuddy(slider_);
  grid->addWidget(formatLabel, 0, 0);
  grid->addWidget(formats_, 0, 1, 1, 3);
  grid->addWidget(compressorLabel, 1, 0);
  grid->addWidget(compressors_, 1, 1, 1, 2);
  grid->addWidget(configure_, 1, 3);
  grid->addWidget(qualityLabel, 2, 0);
  grid->addWidget(slider_, 2, 1, 1, 2);
  grid->addWidget(percent_, 2, 3);
  auto* ends = new QHBoxLayout;
  ends->addWidget(low_);
  ends->addStretch(1);
  ends->addWidget(high_);
  grid->addLayout(ends, 3, 1, 1, 2);
  grid->addWidget(default_, 3, 3);
  auto* keyRow = new QHBoxLayout;
  keyRow->addWidget(keyCheck_);
  keyRow->addWidget(interval_);
  keyRow->addWidget(unit_);
  keyRow->addStretch(1);
  grid->addLayout(keyRow, 4, 0, 1, 4);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch(1);

  // These are connected before the lists have entries, so code that fills a list has to block its
  // signals.
  connect(formats_, &QComboBox::currentIndexChanged, this, [this] { OnFormatChosen(); });
  connect(compressors_, &QComboBox::currentIndexChanged, this, [this] { OnEntryChosen(); });
  connect(configure_, &QPushButton::clicked, this, [this] {
    if (FormatOptions* entry = SelectedEntry()) entry->Configure(0, this);
  });
  connect(default_, &QPushButton::clicked, this, [this] {
    if (FormatOptions* entry = SelectedEntry()) {
      slider_->setValue(static_cast<int>(entry->GetDefaultQuality()));
      ShowPercent(slider_->value());
    }
  });
  connect(slider_, &QSlider::valueChanged, this, &CPictureFormatPage::ShowPercent);
  // clicked reports only the user's action, so setChecked in the code below doesn't come back into
  // OnKeyframeClicked.
  connect(keyCheck_, &QCheckBox::clicked, this, &CPictureFormatPage::OnKeyframeClicked);
}

// Built from the plain name, not from the text shown, which may already carry the note and would
// collect another at each refresh.
QString CPictureFormatPage::FormatItemText(int index) const {
  QString text = formats_->itemData(index, kNameRole).toString();
  if (!FormatItemAvailable(index)) text += ResText(IDS_NOT_AVAILABLE_SUFFIX);
  return text;
}

bool CPictureFormatPage::FormatItemAvailable(int index) const {
  return formats_->itemData(index, kAvailableRole).toInt() != 0;
}

void CPictureFormatPage::Init() {
  {
    const QSignalBlocker block(formats_);
    formats_->clear();
    for (FormatIndex i = 0; i < FORMAT_COUNT; ++i) {
      // A null answer leaves the decision to IsFormatAvailable. OnFormatChosen corrects the row
      // once it has asked for the format itself.
      MovieFormat* existing = document_ ? document_->GetFormat(i, true) : nullptr;
      bool available = existing ? existing->HasOptions() : IsFormatAvailable(i);
      const QString name = QString::fromStdString(GetFormatName(i));
      formats_->addItem(name, available ? 1 : 0);
      // Must be set before the item text, which FormatItemText builds from it.
      formats_->setItemData(static_cast<int>(i), name, kNameRole);
      // The closed field shows the note too, as the list does.
      formats_->setItemText(static_cast<int>(i), FormatItemText(static_cast<int>(i)));
    }
  }
  // Quality runs in hundredths of a percent: a single step is 1 percent, a page step 20.
  slider_->setRange(0, 10000);
  slider_->setSingleStep(100);
  slider_->setPageStep(2000);
  slider_->setTickInterval(2000);
  slider_->setTickPosition(QSlider::TicksBelow);
  slider_->setValue(static_cast<int>(quality));
  ShowPercent(slider_->value());
  interval_->SetRange(1, 1000);
  interval_->setEnabled(keyframesEnabled != 0);

  // Must come before OnFormatChosen, since OnEntryChosen may read the box back into
  // keyframesEnabled and would otherwise lose the stored setting.
  keyCheck_->setChecked(keyframesEnabled != 0);
  interval_->SetNumber(keyframeRate);
  {
    const QSignalBlocker block(formats_);
    // An index outside the list selects nothing. With signals blocked, OnFormatChosen runs just
    // once, from the call below, even when the index doesn't change.
    formats_->setCurrentIndex(formatIndex >= 0 && formatIndex < static_cast<int>(FORMAT_COUNT) ? formatIndex : -1);
  }
  OnFormatChosen();

  // Comes last because OnFormatChosen enables controls again. While a movie is open the whole page
  // can only be looked at.
  if (document_ && document_->IsMovieOpen())
    for (QWidget* w : findChildren<QWidget*>()) w->setEnabled(false);
}

FormatOptions* CPictureFormatPage::SelectedEntry() const {
  int i = compressors_->currentIndex();
  if (i < 0) return nullptr;
  // The list holds raw pointers as integers and doesn't own the entries, so they must live as long
  // as the list refers to them.
  return reinterpret_cast<FormatOptions*>(compressors_->itemData(i).value<quintptr>());
}

void CPictureFormatPage::OnFormatChosen() {
  int index = formats_->currentIndex();
  MovieFormat* format = nullptr;
  if (index >= 0 && document_) format = document_->GetFormat(static_cast<FormatIndex>(index), false);
  {
    // Without this, the first item added would trigger OnEntryChosen and overwrite the remembered
    // compressor before it is selected again.
    const QSignalBlocker block(compressors_);
    compressors_->clear();
    if (format && format->HasOptions()) {
      // A reference, so the first visit to a format stores its current compressor and later visits
      // find the user's pick. If the pick is no longer in the list, the first entry is selected.
      FormatOptions*& chosen = chosen_[static_cast<std::size_t>(index)];
      if (!chosen) chosen = format->GetCurrent();
      int select = 0;
      for (std::size_t i = 0; i < format->GetCount(); ++i) {
        FormatOptions* entry = format->GetAt(static_cast<std::ptrdiff_t>(i));
        compressors_->addItem(QString::fromStdString(entry->GetName()),
                              QVariant::fromValue(reinterpret_cast<quintptr>(entry)));
        if (entry == chosen) select = static_cast<int>(i);
      }
      compressors_->setCurrentIndex(select);
    } else if (index >= 0) {
      chosen_[static_cast<std::size_t>(index)] = nullptr;
    }
  }
  compressors_->setEnabled(compressors_->count() > 0);
  if (index >= 0) {
    // The format has now really been asked for, so the note and the marker are brought up to date
    // with the result.
    formats_->setItemData(index, format && format->HasOptions() ? 1 : 0, kAvailableRole);
    formats_->setItemText(index, FormatItemText(index));
    formats_->update();
  }

  bool wmv = index == static_cast<int>(FORMAT_WINDOWS_MEDIA);
  percent_->setVisible(!wmv);
  low_->setText(ResText(wmv ? IDS_SLIDER_SMOOTHER_MOTION : IDS_SLIDER_LOW));
  high_->setText(ResText(wmv ? IDS_SLIDER_CLEARER_IMAGES : IDS_SLIDER_HIGH));
  bool seconds = wmv || index == static_cast<int>(FORMAT_REALMEDIA);
  unit_->setText(ResText(seconds ? IDS_UNIT_SECONDS : IDS_UNIT_FRAMES));
  OnEntryChosen();
}

void CPictureFormatPage::OnEntryChosen() {
  FormatOptions* entry = SelectedEntry();
  int index = formats_->currentIndex();
  if (index >= 0) chosen_[static_cast<std::size_t>(index)] = entry;

  configure_->setEnabled(entry && entry->HasConfigureDialog());
  // Read before setEnabled, because the change between the two states decides what happens to the
  // value. If the user set 7500 and moves to a compressor without quality, 7500 goes to `quality`
  // and the slider shows that compressor's default; moving back to one with quality restores 7500.
  bool wasEnabled = slider_->isEnabled();
  bool enabled = entry && entry->SupportsQuality();
  slider_->setEnabled(enabled);
  if (wasEnabled && !enabled) {
    quality = static_cast<std::uint32_t>(slider_->value());
    if (entry) slider_->setValue(static_cast<int>(entry->GetDefaultQuality()));
  } else if (!wasEnabled && enabled) {
    slider_->setValue(static_cast<int>(quality));
  } else if (!enabled && entry) {
    slider_->setValue(static_cast<int>(entry->GetDefaultQuality()));
  }
  ShowPercent(slider_->value());

  std::uint32_t caps = entry ? entry->GetCapabilities() : 0;
  // keyframesFree_ still describes the previous compressor here. The tick is remembered only if it
  // was the user's to set; a fixed or disabled box says nothing about the user's wish.
  if (keyframesFree_ && keyCheck_->isEnabled()) keyframesEnabled = keyCheck_->isChecked() ? 1 : 0;
  keyframesFree_ = !(caps & CAP_KEYFRAMES_FIXED);

  default_->setEnabled(enabled);
  keyCheck_->setEnabled(caps & CAP_KEYFRAMES);
  // No keyframe support means no tick, fixed keyframes are always ticked, and otherwise the
  // remembered choice applies.
  bool checked = (caps & CAP_KEYFRAMES) && (!keyframesFree_ || keyframesEnabled);
  keyCheck_->setChecked(checked);
  interval_->setEnabled(checked);
  unit_->setEnabled(checked);
}

void CPictureFormatPage::OnKeyframeClicked() {
  if (keyframesFree_) {
    interval_->setEnabled(keyCheck_->isChecked());
    unit_->setEnabled(keyCheck_->isChecked());
  } else if (!keyCheck_->isChecked()) {
    // The click has already removed the tick, so it is put back: this compressor's keyframes can't
    // be turned off.
    keyCheck_->setChecked(true);
  }
}

void CPictureFormatPage::ShowPercent(int value) {
  // Integer division drops the fraction, so 7550 shows as 75. The resource text is a printf format
  // and must take exactly one int.
  percent_->setText(QString::asprintf(ResText(24002).toUtf8().constData(), value * 100 / 10000));
}

bool CPictureFormatPage::SaveData() {
  // With no format selected the earlier index is kept.
  if (formats_->currentIndex() >= 0) formatIndex = formats_->currentIndex();
  keyframesEnabled = keyCheck_->isChecked() ? 1 : 0;
  int v = 0;
  // On a refused interval the format and the keyframe tick are already stored, but keyframeRate
  // keeps its old value.
  if (!interval_->Check(&v)) return false;
  keyframeRate = static_cast<std::uint32_t>(v);
  return true;
}

bool CPictureFormatPage::OnApply() {
  quality = static_cast<std::uint32_t>(slider_->value());
  for (FormatIndex i = 0; i < FORMAT_COUNT; ++i) {
    // A format the user never visited has no pick, so its current compressor is left alone.
    if (!chosen_[i] || !document_) continue;
    if (MovieFormat* format = document_->GetFormat(i, true)) format->SetCurrent(chosen_[i]);
  }
  return true;
}
