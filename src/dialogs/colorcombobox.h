// ColorComboBox: a drop-down list of colours (0x00BBGGRR values), drawn as swatches,
// kept ordered by brightness, with a last "Custom..." entry that opens the colour
// dialog.
#pragma once

#include <QComboBox>
#include <QIcon>

#include <cstdint>
#include <functional>
#include <optional>

class ColorComboBox : public QComboBox {
  Q_OBJECT
public:
  static constexpr std::uint32_t kCustom = 0xFFFFFFFFu;  // item data of "Custom..."

  explicit ColorComboBox(QWidget* parent = nullptr);

  // The sixteen fixed colours and "Custom...".
  void Fill();
  // Adds the colour when it is not listed, then selects it and makes it current.
  void Select(std::uint32_t color);
  std::uint32_t GetColor() const { return color_; }
  // The colour of item i (kCustom for "Custom...").
  std::uint32_t ItemColor(int i) const;

  // Asks the user for a colour starting from `initial`; none on cancel. The default
  // is the system colour dialog (solid colours only); tests replace it.
  using ColorChooser = std::function<std::optional<std::uint32_t>(std::uint32_t initial, QWidget*)>;
  void SetColorChooser(ColorChooser chooser) { chooser_ = std::move(chooser); }

  // "#FF0000" for red (0x0000FF), and the swatch the closed field shows beside it.
  static QString ColorText(std::uint32_t color);
  static QIcon Swatch(std::uint32_t color);

  // Order of the list: brightest component first compared, then the value.
  static bool Before(std::uint32_t a, std::uint32_t b);

  void hidePopup() override;

private:
  // The position of the colour in the list, adding it when it is missing.
  int Add(std::uint32_t color);
  void OnActivated(int index);

  std::uint32_t color_ = 0;
  ColorChooser chooser_;
};
