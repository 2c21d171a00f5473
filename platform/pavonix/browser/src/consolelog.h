// The control's console: every message of the world as text, the console window that
// shows it (opened by itself on an error unless errors are quiet), and the console
// service object hosts reach it through.
#pragma once

#include <QPointer>

#include <string>

#include "objects.h"
#include "pavonix/browser/interfaces.h"
#include "pavonix/vrml/console.h"

namespace pavonix::browser {

class Control;
class ConsoleWindow;

class ConsoleLog {
 public:
  explicit ConsoleLog(Control& control) : control_(control) {}
  ~ConsoleLog();
  ConsoleLog(const ConsoleLog&) = delete;
  ConsoleLog& operator=(const ConsoleLog&) = delete;

  // A message of the world; an error opens the window unless quietErrors.
  void add(const ConsoleMessage& m, bool quietErrors);
  // Console text so far.
  const std::string& text() const { return text_; }
  // The window (made on demand when create and a desktop application runs), or null.
  ConsoleWindow* window(bool create);
  void windowGone() { window_ = nullptr; }
  void closeWindow();
  // ConsoleState: kConsoleShown or kConsoleHidden.
  short state() const;
  HResult setState(short state);
  void setCaption(const std::string& caption);
  const std::string& caption() const { return caption_; }

 private:
  Control& control_;
  QPointer<ConsoleWindow> window_;
  std::string text_;
  std::string caption_ = "Pavonix Console";
};

// The console service object (keeps the control alive).
class ConsoleObject final : public ComObject<IConsole, IWindow, IConsoleLog> {
 public:
  explicit ConsoleObject(Control* control);
  ~ConsoleObject() override;
  HResult IsVisible(bool* visible) override;
  HResult SetVisible(bool visible) override;
  HResult SetCaption(const char* caption) override;
  HResult GetText(std::string* text) override;
  HResult GetWindow(QWidget** window) override;
  HResult AddMessage(const char* url, bool error, const char* text) override;

 private:
  Control* control_;
};

}  // namespace pavonix::browser
