// CPavonix: the program's wrapper around the browser control. It loads the library the
// classes hive registers for the control (dlopen), makes the control through the
// library's factory, gives it the program's site (the host settings service), and
// offers the control's properties, methods and events as plain C++ calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pavonix/browser/interfaces.h"

class QWidget;

// The host site: the service provider the control asks for IHostSettings. It answers
// that service only, and through it the application key's path.
class CHostSite final : public pavonix::ComObject<pavonix::IServiceProvider, pavonix::IHostSettings> {
 public:
  CHostSite();
  pavonix::HResult QueryService(pavonix::InterfaceId service, pavonix::InterfaceId iid,
                                void** out) override;
  pavonix::HResult GetAppKeyPath(std::string* path) override;

 private:
  ~CHostSite() override = default;
};

class CPavonix {
 public:
  CPavonix();
  ~CPavonix();
  CPavonix(const CPavonix&) = delete;
  CPavonix& operator=(const CPavonix&) = delete;

  // Makes the control and its window as a visible child of parent, 64 x 64 pixels,
  // named "Pavonix". False (with a reason) when the library can't be loaded or the
  // control not made.
  bool Create(QWidget* parent, std::string* error = nullptr);
  // The control without a window (its frames are 64 x 64 until SetExtent).
  bool CreateHeadless(std::string* error = nullptr);
  bool IsCreated() const { return control_ != nullptr; }
  void Destroy();

  pavonix::IControl* Control() const { return control_; }
  // The library's factory (the control's settings pages, streams); null before Create.
  pavonix::CreateObjectFn Factory() const { return create_; }
  QWidget* Window() const { return window_; }
  // Asks the control's service provider; null when the control has no such service.
  template <class T> pavonix::ComPtr<T> Service(pavonix::InterfaceId id) const {
    void* p = nullptr;
    if (!provider_ || pavonix::hr::Failed(provider_->QueryService(id, id, &p)) || !p) return {};
    return pavonix::ComPtr<T>::Attach(static_cast<T*>(p));
  }
  template <class T> pavonix::ComPtr<T> Query(pavonix::InterfaceId id) const {
    void* p = nullptr;
    if (!control_ || pavonix::hr::Failed(control_->QueryInterface(id, &p)) || !p) return {};
    return pavonix::ComPtr<T>::Attach(static_cast<T*>(p));
  }

  // Events.
  std::function<void()> onClick;
  std::function<void(bool loaded)> onSceneChanged;
  std::function<void()> onSceneUnloaded;

  // Properties (a failed call leaves the default shown here).
  std::string GetSceneUrl() const;
  void SetSceneUrl(const std::string& url);
  pavonix::ComPtr<pavonix::IBrowser> GetBrowser() const;
  std::int32_t GetBackColor() const;
  void SetBackColor(std::int32_t color);
  bool GetCollision() const;
  void SetCollision(bool on);
  bool GetHeadlight() const;
  void SetHeadlight(bool on);
  bool GetShowHiddenViewpoints() const;
  void SetShowHiddenViewpoints(bool on);
  short GetConsoleState() const;
  void SetConsoleState(short state);
  // The properties the program only sets: frame pacing in milliseconds (0: render
  // back to back), scene errors only to the console, the control's own right-click menu.
  void SetFramePacing(short milliseconds);
  short GetFramePacing() const;
  void SetQuietErrors(bool on);
  void SetContextMenu(bool on);
  std::string GetNavigationStyles() const;
  std::string GetNavigationTypes() const;
  std::string GetNavigationStyle() const;
  void SetNavigationStyle(const std::string& word);
  std::string GetNavigationType() const;
  void SetNavigationType(const std::string& word);
  void CameraCommand(const std::string& command);
  void Refresh();

  // Loads a scene from bytes (built-in scenes and the welcome scene): the bytes go
  // into a stream object and the control's world reads the scene from it. Fires no
  // event. The scene's title lands in *title when given.
  bool LoadSceneFromBytes(const void* bytes, std::size_t size, std::string* title = nullptr);

 private:
  class Events;
  bool Make(std::string* error);

  void* library_ = nullptr;
  pavonix::CreateObjectFn create_ = nullptr;
  pavonix::IControl* control_ = nullptr;
  pavonix::IServiceProvider* provider_ = nullptr;
  Events* events_ = nullptr;
  CHostSite* site_ = nullptr;
  QWidget* window_ = nullptr;
};
