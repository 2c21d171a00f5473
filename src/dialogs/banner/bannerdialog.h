// BannerDialog: a dialog with the program's banner (a white band with a picture at
// each end) above its controls and a thin gradient strip under the band that
// scrolls as a busy indicator while the owner calls Animate.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QRect>

class BannerDialog : public QDialog {
  Q_OBJECT
public:
  explicit BannerDialog(QWidget* parent = nullptr);

  // phase = (phase + step) mod 1024; repaints the strip.
  void Animate(int step);
  int Phase() const { return phase_; }
  // The larger of the two banner pictures' heights.
  int BannerHeight() const { return bannerHeight_; }

  // The band above the strip is BannerHeight() + 16 pixels high, the strip 5.
  static constexpr int kBandExtra = 16;
  static constexpr int kStripHeight = 5;

  // The strip's colours before scrolling, one a column, for `width` columns.
  static QImage StripGradient(int width);

protected:
  // Subclasses put their controls (and a layout) here; it sits below the white
  // band and the strip.
  QWidget* Content() { return content_; }

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QPixmap left_;
  QPixmap right_;
  QPixmap strip_;  // built at the first paint after each resize
  QRect stripRect_;
  int phase_ = 0;
  int bannerHeight_ = 0;
  QWidget* content_ = nullptr;
};
