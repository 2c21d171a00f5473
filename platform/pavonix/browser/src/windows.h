// The control's windows: the view that shows the last frame at exactly its size and
// hands mouse and keyboard to the control, and the console window.
#pragma once

#include <QImage>
#include <QWidget>

#include <string>

class QPlainTextEdit;

namespace pavonix::browser {

class Control;

class ControlWidget final : public QWidget {
 public:
  ControlWidget(Control* control, QWidget* parent);
  ~ControlWidget() override;
  // A new frame is in the render target: copy it for painting.
  void frameReady();
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void showContextMenu(const QPoint& at);
  Control* control_;
  QImage image_;
};

class ConsoleWindow final : public QWidget {
 public:
  explicit ConsoleWindow(Control* control);
  ~ConsoleWindow() override;
  void append(const std::string& line);
  void setText(const std::string& text);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showNewest();
  Control* control_;
  QPlainTextEdit* text_;
};

}  // namespace pavonix::browser
