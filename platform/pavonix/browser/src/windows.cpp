#include "windows.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstring>

#include "control.h"

namespace pavonix::browser {

namespace {
int ButtonBits(Qt::MouseButtons b) {
  return ((b & Qt::LeftButton) ? 1 : 0) | ((b & Qt::RightButton) ? 2 : 0) | ((b & Qt::MiddleButton) ? 4 : 0);
}
unsigned ModifierBits(Qt::KeyboardModifiers m) {
  return ((m & Qt::ShiftModifier) ? Navigator::kShift : 0u) | ((m & Qt::ControlModifier) ? Navigator::kControl : 0u) |
         ((m & Qt::AltModifier) ? Navigator::kAlt : 0u);
}
}  // namespace

ControlWidget::ControlWidget(Control* control, QWidget* parent) : QWidget(parent), control_(control) {
  setObjectName("Pavonix");
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

ControlWidget::~ControlWidget() { control_->widgetGone(); }

void ControlWidget::frameReady() {
  const std::uint8_t* bits = nullptr;
  int stride = 0, w = 0, h = 0, bpp = 0;
  if (hr::Failed(control_->GetFrame(&bits, &stride, &w, &h, &bpp)) || bpp != 32) return;
  if (image_.width() != w || image_.height() != h) image_ = QImage(w, h, QImage::Format_RGB32);
  // Bottom-up B, G, R, A rows become top-down 0xAARRGGBB scan lines.
  for (int y = 0; y < h; ++y)
    std::memcpy(image_.scanLine(h - 1 - y), bits + static_cast<std::ptrdiff_t>(y) * stride,
                static_cast<std::size_t>(w) * 4);
  update();
}

void ControlWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (image_.isNull()) {
    p.fillRect(rect(), Qt::black);
    return;
  }
  // The frame is as large as the window; nothing is scaled.
  p.drawImage(0, 0, image_);
  if (image_.width() < width()) p.fillRect(image_.width(), 0, width() - image_.width(), height(), Qt::black);
  if (image_.height() < height()) p.fillRect(0, image_.height(), width(), height() - image_.height(), Qt::black);
}

void ControlWidget::resizeEvent(QResizeEvent*) { control_->widgetResized(width(), height()); }

void ControlWidget::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  QPoint at = e->position().toPoint();
  control_->input().pointerPressed(at.x(), at.y(), ButtonBits(e->button()), ModifierBits(e->modifiers()));
}

void ControlWidget::mouseReleaseEvent(QMouseEvent* e) {
  QPoint at = e->position().toPoint();
  control_->input().pointerReleased(at.x(), at.y(), ButtonBits(e->button()));
  bool menu = false;
  control_->GetContextMenu(&menu);
  if (menu && e->button() == Qt::RightButton) showContextMenu(e->globalPosition().toPoint());
}

void ControlWidget::mouseMoveEvent(QMouseEvent* e) {
  QPoint at = e->position().toPoint();
  control_->input().pointerMoved(at.x(), at.y(), ButtonBits(e->buttons()));
  setCursor(control_->input().overSensor() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ControlWidget::leaveEvent(QEvent*) { control_->input().pointerLeft(); }

void ControlWidget::wheelEvent(QWheelEvent* e) {
  // One notch is 120 eighths of a degree.
  control_->input().wheelTurned(e->angleDelta().y() / 120.0);
  e->accept();
}

void ControlWidget::keyPressEvent(QKeyEvent* e) { control_->input().keyChanged(e->key(), true); }
void ControlWidget::keyReleaseEvent(QKeyEvent* e) { control_->input().keyChanged(e->key(), false); }

void ControlWidget::showContextMenu(const QPoint& at) {
  QMenu menu(this);
  std::string types, current;
  control_->GetNavigationTypes(&types);
  control_->GetNavigationType(&current);
  std::size_t start = 0;
  while (!types.empty() && start <= types.size()) {
    std::size_t bar = types.find('|', start);
    std::string word = types.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    QAction* a = menu.addAction(QString::fromStdString(word));
    a->setCheckable(true);
    a->setChecked(word == current);
    QObject::connect(a, &QAction::triggered, [c = control_, word] { c->SetNavigationType(word.c_str()); });
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  menu.addSeparator();
  ComPtr<INodeList> list;
  bool hidden = false;
  control_->GetShowHiddenViewpoints(&hidden);
  if (hr::Succeeded(control_->GetViewpoints(list.put())) && list) {
    int count = 0;
    list->GetCount(&count);
    for (int i = 1; i <= count; ++i) {
      ComPtr<INode> vp;
      if (hr::Failed(list->Item(i, vp.put()))) continue;
      ComPtr<IField> f;
      std::string label;
      void* s = nullptr;
      if (hr::Succeeded(vp->GetField("description", f.put())) &&
          hr::Succeeded(f->QueryInterface(iid::StringField, &s))) {
        auto sf = ComPtr<IStringField>::Attach(static_cast<IStringField*>(s));
        sf->GetValue(&label);
      }
      if (label.empty() && !hidden) continue;
      if (label.empty()) label = "Viewpoint " + std::to_string(i);
      QAction* a = menu.addAction(QString::fromStdString(label));
      INode* raw = vp.get();
      raw->AddRef();
      QObject::connect(a, &QAction::triggered, [c = control_, raw] { c->BindViewpoint(raw); });
      QObject::connect(a, &QObject::destroyed, [raw] { raw->Release(); });
    }
  }
  menu.addSeparator();
  bool headlight = false;
  control_->GetHeadlight(&headlight);
  QAction* h = menu.addAction("Headlight");
  h->setCheckable(true);
  h->setChecked(headlight);
  QObject::connect(h, &QAction::triggered, [c = control_](bool on) { c->SetHeadlight(on); });
  menu.exec(at);
}

ConsoleWindow::ConsoleWindow(Control* control) : QWidget(nullptr, Qt::Window), control_(control) {
  setWindowTitle(QString::fromStdString(control->console().caption()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(text_);
  resize(560, 320);
}

ConsoleWindow::~ConsoleWindow() { control_->console().windowGone(); }

void ConsoleWindow::append(const std::string& line) {
  text_->appendPlainText(QString::fromStdString(line));
  showNewest();
}

void ConsoleWindow::setText(const std::string& text) {
  QString t = QString::fromStdString(text);
  if (t.endsWith('\n')) t.chop(1);
  text_->setPlainText(t);
  showNewest();
}

void ConsoleWindow::showNewest() {
  // The newest message at the bottom, every line from its start: the cursor at the
  // start of the last line, so keeping it in view scrolls down but never sideways.
  QTextCursor cursor(text_->document()->lastBlock());
  text_->setTextCursor(cursor);
  text_->ensureCursorVisible();
  text_->horizontalScrollBar()->setValue(0);
}

void ConsoleWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  showNewest();
}

}  // namespace pavonix::browser
