#include "consolelog.h"

#include <QApplication>

#include "control.h"
#include "windows.h"

namespace pavonix::browser {

ConsoleLog::~ConsoleLog() { closeWindow(); }

void ConsoleLog::closeWindow() {
  // The window tells windowGone() on its way.
  delete window_.data();
}

void ConsoleLog::add(const ConsoleMessage& m, bool quietErrors) {
  std::string line = FormatMessage(m);
  text_ += line;
  text_ += '\n';
  if (window_) window_->append(line);
  if (m.severity == Severity::Error && !quietErrors) {
    if (ConsoleWindow* w = window(true)) w->show();
  }
}

ConsoleWindow* ConsoleLog::window(bool create) {
  if (!window_ && create && qobject_cast<QApplication*>(QCoreApplication::instance())) {
    window_ = new ConsoleWindow(&control_);
    window_->setText(text_);
  }
  return window_.data();
}

void ConsoleLog::setCaption(const std::string& caption) {
  caption_ = caption;
  if (window_) window_->setWindowTitle(QString::fromStdString(caption));
}

short ConsoleLog::state() const { return (window_ && window_->isVisible()) ? kConsoleShown : kConsoleHidden; }

HResult ConsoleLog::setState(short state) {
  if (state != kConsoleHidden && state != kConsoleShown) return hr::E_INVALIDARG;
  if (state == kConsoleHidden) {
    if (window_) window_->hide();
    return hr::S_OK;
  }
  ConsoleWindow* w = window(true);
  if (!w) return hr::E_FAIL;
  w->show();
  return hr::S_OK;
}

// --- the console service object ------------------------------------------------------------

ConsoleObject::ConsoleObject(Control* control) : control_(control) { control_->AddRef(); }
ConsoleObject::~ConsoleObject() { control_->Release(); }

HResult ConsoleObject::IsVisible(bool* visible) {
  if (!visible) return hr::E_POINTER;
  ConsoleWindow* w = control_->console().window(false);
  *visible = w && w->isVisible();
  return hr::S_OK;
}

HResult ConsoleObject::SetVisible(bool visible) {
  return control_->SetConsoleState(visible ? kConsoleShown : kConsoleHidden);
}

HResult ConsoleObject::SetCaption(const char* caption) {
  if (!caption) return hr::E_POINTER;
  control_->console().setCaption(caption);
  return hr::S_OK;
}

HResult ConsoleObject::GetText(std::string* text) {
  if (!text) return hr::E_POINTER;
  *text = control_->console().text();
  return hr::S_OK;
}

HResult ConsoleObject::GetWindow(QWidget** window) {
  if (!window) return hr::E_POINTER;
  *window = control_->console().window(true);
  return *window ? hr::S_OK : hr::E_FAIL;
}

HResult ConsoleObject::AddMessage(const char* url, bool error, const char* text) {
  if (!text) return hr::E_POINTER;
  control_->world().console().report(error ? Severity::Error : Severity::Warning, url ? url : "", 0, 0, text);
  return hr::S_OK;
}

}  // namespace pavonix::browser
