#include "dialogs/colorcombobox.h"

#include <QAbstractItemView>
#include <QColorDialog>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

#include "dialogs/dialogutil.h"
#include "stringids.h"

namespace {

QColor ToQColor(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
std::uint32_t FromQColor(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
         (static_cast<std::uint32_t>(c.blue()) << 16);
}
unsigned Brightest(std::uint32_t c) {
  return std::max({c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu});
}

// Colour items are swatches inset 4 pixels across and 3 down, framed in the text
// colour; "Custom..." is its text, centred.
class SwatchDelegate final : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    painter->save();
    bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, option.palette.brush(selected ? QPalette::Highlight : QPalette::Base));
    std::uint32_t c = index.data(Qt::UserRole).toUInt();
    if (c == ColorComboBox::kCustom) {
      painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
      painter->drawText(option.rect, Qt::AlignCenter | Qt::TextSingleLine, index.data().toString());
    } else {
      QRect r = option.rect.adjusted(4, 3, -4, -3);
      painter->fillRect(r, ToQColor(c));
      painter->setPen(option.palette.color(QPalette::Text));
      painter->drawRect(r.adjusted(0, 0, -1, -1));
    }
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(option.palette.color(QPalette::Text), 1, Qt::DotLine));
      painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(option.fontMetrics.height() + 2);
    return s;
  }
};

}  // namespace

ColorComboBox::ColorComboBox(QWidget* parent) : QComboBox(parent) {
  setIconSize(QSize(24, 14));
  setItemDelegate(new SwatchDelegate(this));
  chooser_ = [](std::uint32_t initial, QWidget* owner) -> std::optional<std::uint32_t> {
    QColor c = QColorDialog::getColor(ToQColor(initial), owner);
    if (!c.isValid()) return std::nullopt;
    return FromQColor(c);
  };
  connect(this, &QComboBox::activated, this, &ColorComboBox::OnActivated);
}

bool ColorComboBox::Before(std::uint32_t a, std::uint32_t b) {
  unsigned ba = Brightest(a), bb = Brightest(b);
  if (ba != bb) return ba < bb;
  return a < b;
}

QString ColorComboBox::ColorText(std::uint32_t color) {
  // Stored as 0x00BBGGRR, written as people read colours: #RRGGBB.
  return ToQColor(color).name(QColor::HexRgb).toUpper();
}

QIcon ColorComboBox::Swatch(std::uint32_t color) {
  QPixmap swatch(24, 14);
  swatch.fill(ToQColor(color));
  QPainter p(&swatch);
  p.setPen(Qt::black);
  p.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
  return QIcon(swatch);
}

std::uint32_t ColorComboBox::ItemColor(int i) const { return itemData(i, Qt::UserRole).toUInt(); }

void ColorComboBox::Fill() {
  clear();
  static const std::uint32_t kColors[] = {
      0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080,
      0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF, 0xC0C0C0};
  for (std::uint32_t c : kColors) Add(c);
  addItem(ResText(IDS_CUSTOM_ELLIPSIS), QVariant::fromValue(kCustom));
}

int ColorComboBox::Add(std::uint32_t color) {
  color &= 0xFFFFFF;
  int n = count();
  int at = n;
  for (int i = 0; i < n; ++i) {
    std::uint32_t c = ItemColor(i);
    if (c == color) return i;
    if (c == kCustom || Before(color, c)) {
      at = i;
      break;
    }
  }
  insertItem(at, Swatch(color), ColorText(color), QVariant::fromValue(color));
  return at;
}

void ColorComboBox::Select(std::uint32_t color) {
  color &= 0xFFFFFF;
  color_ = color;
  setCurrentIndex(Add(color));
}

void ColorComboBox::OnActivated(int index) {
  std::uint32_t c = ItemColor(index);
  if (c != kCustom) {
    color_ = c;
    return;
  }
  std::optional<std::uint32_t> chosen = chooser_ ? chooser_(color_, this) : std::nullopt;
  Select(chosen ? *chosen : color_);
}

void ColorComboBox::hidePopup() {
  QComboBox::hidePopup();
  // Leaving the list without choosing puts the current colour back.
  int i = findData(QVariant::fromValue(color_), Qt::UserRole);
  if (i >= 0 && i != currentIndex() && ItemColor(currentIndex()) == kCustom) setCurrentIndex(i);
}
