// A small COM-like object model for the interfaces the engine shares with its host:
// result codes, interface ids, reference counting and an owning smart pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <tuple>
#include <utility>

namespace pavonix {

using HResult = std::int32_t;

namespace hr {
inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_NOTIMPL = static_cast<HResult>(0x80004001u);
inline constexpr HResult E_NOINTERFACE = static_cast<HResult>(0x80004002u);
inline constexpr HResult E_POINTER = static_cast<HResult>(0x80004003u);
inline constexpr HResult E_FAIL = static_cast<HResult>(0x80004005u);
inline constexpr HResult E_UNEXPECTED = static_cast<HResult>(0x8000FFFFu);
inline constexpr HResult E_OUTOFMEMORY = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult E_INVALIDARG = static_cast<HResult>(0x80070057u);
inline constexpr bool Succeeded(HResult h) { return h >= 0; }
inline constexpr bool Failed(HResult h) { return h < 0; }
}  // namespace hr

enum class InterfaceId : std::uint8_t {
  Unknown,
  ResourceLoader,
  DownloadStatus,
  RequestPort,
  ResourceRequest,
  DownloadGroup,
  RequestSink,
  MimeFilter,
  GroupSink,
  BindHost,
};

class IUnknown {
 public:
  virtual ~IUnknown() = default;
  virtual HResult QueryInterface(InterfaceId id, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;
};

// Owns one reference. Attach() adopts a reference the caller already holds
// (a freshly created object starts with a count of 1).
template <class T> class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }  // NOLINT: implicit like COM smart pointers
  ComPtr(const ComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { reset(); }
  ComPtr& operator=(ComPtr o) { std::swap(p_, o.p_); return *this; }
  static ComPtr Attach(T* p) { ComPtr c; c.p_ = p; return c; }
  T* Detach() { return std::exchange(p_, nullptr); }
  void reset() { if (T* p = std::exchange(p_, nullptr)) p->Release(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() { reset(); return &p_; }

 private:
  T* p_ = nullptr;
};

// An implementation of the interfaces I...: reference counting (the object starts with
// a count of 1 and deletes itself at 0, see LastReleased) and QueryInterface for each interface by its
// kIid, and for the interfaces it extends (an interface names the one it extends as
// `Extends`). InterfaceId::Unknown gives the first interface. A class that answers
// fewer ids, or answers one only in some states, overrides QueryInterface and calls
// this one for the rest.
template <class... I> class ComObject : public I... {
  static_assert(sizeof...(I) > 0);
  using First = std::tuple_element_t<0, std::tuple<I...>>;

 public:
  HResult QueryInterface(InterfaceId id, void** out) override {
    if (!out) return hr::E_POINTER;
    *out = nullptr;
    void* p = id == InterfaceId::Unknown ? static_cast<First*>(this) : nullptr;
    if (!p) (void)((p = Find<I>(static_cast<I*>(this), id)) || ...);
    if (!p) return hr::E_NOINTERFACE;
    AddRef();
    *out = p;
    return hr::S_OK;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    std::uint32_t n = --refs_;
    if (n == 0) LastReleased();
    return n;
  }

 protected:
  ComObject() = default;
  // Runs when the count reaches 0: deletes the object. An object its user owns (a
  // member or a local that outlives every holder) overrides this to do nothing.
  virtual void LastReleased() { delete this; }
  virtual ~ComObject() = default;
  std::uint32_t refCount() const { return refs_; }
  // For a destructor that hands the object out while it shuts down: the references
  // taken and dropped there must not delete it a second time.
  void holdDuringTeardown() { refs_ = 1; }

 private:
  template <class J> static void* Find(J* self, InterfaceId id) {
    if (id == J::kIid) return self;
    if constexpr (requires { typename J::Extends; })
      return Find<typename J::Extends>(self, id);
    else
      return nullptr;
  }

  std::atomic<std::uint32_t> refs_{1};
};

}  // namespace pavonix
