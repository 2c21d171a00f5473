// Building blocks of the SDK's objects, shared by the run-time and the encoder
// library: an atomic reference count, a thread-safe typed property store, and
// the encoding components' children and lock.
#pragma once

#include <atomic>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "helix/rmsdk.h"

namespace helix {

// Reference counting for an implementation class; starts at 1.
template <class Base> class RefCounted : public Base {
 public:
  // The count is atomic, so threads may take and drop references at once. A new object already has
  // a count of 1 for its creator: one AddRef makes it 2, and two Release calls then bring it to 0
  // and delete it.
  std::uint32_t AddRef() override { return ++refs_; }
  // The new count is kept in a local because refs_ no longer exists after `delete this`. Since the
  // decrement is atomic, just one caller can see 0 and delete. The object must live on the heap
  // and must not be touched after a caller's own last Release.
  std::uint32_t Release() override {
    const std::uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Virtual so that `delete this` in Release also runs the destructors of the derived class.
  virtual ~RefCounted() = default;

 private:
  std::atomic<std::uint32_t> refs_{1};
};

// Answers a query for the ids in `ids` (and the base id) with `self`.
template <class Self>
HX_RESULT Answer(Self* self, REFIID id, void** out, std::initializer_list<GUID> ids) {
  // On success the caller owns one new reference and must release it. On NOINTERFACE `*out` is
  // null and the count is unchanged.
  if (!out) return hxr::POINTER;
  *out = nullptr;
  // The base id is answered by a cast to IUnknown, so Self must convert to it without ambiguity.
  if (id == iid::Unknown) {
    *out = static_cast<IUnknown*>(self);
  } else {
    // A match stores the plain Self address with no cast to the interface asked for. So `ids` may
    // list only interfaces found at that same address, such as those along a single line of
    // inheritance.
    for (const GUID& g : ids)
      if (g == id) *out = self;
  }
  if (!*out) return hxr::NOINTERFACE;
  self->AddRef();
  return hxr::OK;
}

using Buffer = std::vector<std::uint8_t>;
// A type of its own keeps a bool apart from std::int32_t in the variant; with a plain int both
// alternatives would be the same type and could not be picked by type.
struct BoolValue {
  int value;
};
using Value = std::variant<std::monostate, BoolValue, std::int32_t, std::uint32_t, std::int64_t, double,
                           std::string, std::uint64_t, float, Buffer, HxPtr<IUnknown>>;
// The PropertyType code of each alternative, in order.
inline constexpr std::uint32_t kTypeOfIndex[] = {PROP_NONE,   PROP_BOOL,   PROP_INT,   PROP_UINT,
                                                 PROP_INT64,  PROP_DOUBLE, PROP_STRING, PROP_UINT64,
                                                 PROP_FLOAT,  PROP_BUFFER, PROP_OBJECT};

// Names compare exactly. Values handed out by pointer (strings, buffers) stay
// valid until the property changes; the container never moves them otherwise.
template <class Base> class PropertyContainerImpl : public RefCounted<Base> {
 public:
  // The variant's index picks the code from kTypeOfIndex, so that table and Value must keep the
  // same order. For a missing name `*type` is still written, as PROP_NONE, along with the error.
  HX_RESULT GetPropertyType(const char* name, std::uint32_t* type) override {
    if (!name || !type) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    *type = it == values_.end() ? PROP_NONE : kTypeOfIndex[it->second.index()];
    return it == values_.end() ? hxr::PROP_NOT_FOUND : hxr::OK;
  }
  // Reads into a local BoolValue, as the caller's int is not the stored type. `*v` is written only
  // on success.
  HX_RESULT GetBool(const char* n, int* v) override {
    BoolValue b{};
    const HX_RESULT r = v ? Get<BoolValue>(n, &b) : hxr::POINTER;
    if (hxr::Succeeded(r)) *v = b.value;
    return r;
  }
  // Any nonzero input is stored as 1, so SetBool(n, 5) reads back as 1.
  HX_RESULT SetBool(const char* n, int v) override { return Set(n, Value(BoolValue{v ? 1 : 0})); }
  HX_RESULT GetInt(const char* n, std::int32_t* v) override { return Get<std::int32_t>(n, v); }
  HX_RESULT SetInt(const char* n, std::int32_t v) override { return Set(n, Value(v)); }
  HX_RESULT GetUInt(const char* n, std::uint32_t* v) override { return Get<std::uint32_t>(n, v); }
  HX_RESULT SetUInt(const char* n, std::uint32_t v) override { return Set(n, Value(v)); }
  HX_RESULT GetInt64(const char* n, std::int64_t* v) override { return Get<std::int64_t>(n, v); }
  HX_RESULT SetInt64(const char* n, std::int64_t v) override { return Set(n, Value(v)); }
  HX_RESULT GetDouble(const char* n, double* v) override { return Get<double>(n, v); }
  HX_RESULT SetDouble(const char* n, double v) override { return Set(n, Value(v)); }
  HX_RESULT GetString(const char* name, const char** value) override {
    if (!name || !value) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    if (it == values_.end()) return hxr::PROP_NOT_FOUND;
    // Only a stored string matches; numbers are not turned into text.
    const auto* s = std::get_if<std::string>(&it->second);
    if (!s) return hxr::PROP_TYPE_MISMATCH;
    *value = s->c_str();
    return hxr::OK;
  }
  HX_RESULT SetString(const char* name, const char* value) override {
    if (!value) return hxr::POINTER;
    return Set(name, Value(std::string(value)));
  }
  HX_RESULT GetUInt64(const char* n, std::uint64_t* v) override { return Get<std::uint64_t>(n, v); }
  HX_RESULT SetUInt64(const char* n, std::uint64_t v) override { return Set(n, Value(v)); }
  HX_RESULT GetFloat(const char* n, float* v) override { return Get<float>(n, v); }
  HX_RESULT SetFloat(const char* n, float v) override { return Set(n, Value(v)); }
  HX_RESULT GetBuffer(const char* name, const void** data, std::uint32_t* size) override {
    if (!name || !data || !size) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    if (it == values_.end()) return hxr::PROP_NOT_FOUND;
    const auto* b = std::get_if<Buffer>(&it->second);
    if (!b) return hxr::PROP_TYPE_MISMATCH;
    *data = b->data();
    *size = static_cast<std::uint32_t>(b->size());
    return hxr::OK;
  }
  HX_RESULT SetBuffer(const char* name, const void* data, std::uint32_t size) override {
    // A null pointer is accepted with size 0 and stores an empty buffer. The bytes are copied, so
    // the caller may free its own afterwards.
    if (!data && size) return hxr::POINTER;
    const auto* p = static_cast<const std::uint8_t*>(data);
    return Set(name, Value(Buffer(p, p + size)));
  }
  HX_RESULT GetObject(const char* name, IUnknown** value) override {
    if (!name || !value) return hxr::POINTER;
    *value = nullptr;
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    if (it == values_.end()) return hxr::PROP_NOT_FOUND;
    // The stored pointer is copied and the copy detached, which leaves the container's own
    // reference in place and hands another to the caller, who must release it.
    const auto* o = std::get_if<HxPtr<IUnknown>>(&it->second);
    if (!o) return hxr::PROP_TYPE_MISMATCH;
    *value = HxPtr<IUnknown>(*o).Detach();
    return hxr::OK;
  }
  HX_RESULT SetObject(const char* name, IUnknown* value) override {
    // Null cannot be stored as an object; RemoveProperty is the way to clear one.
    if (!value) return hxr::POINTER;
    return Set(name, Value(HxPtr<IUnknown>::Share(value)));
  }
  HX_RESULT RemoveProperty(const char* name) override {
    if (!name) return hxr::POINTER;
    if (const HX_RESULT r = CanChange(); hxr::Failed(r)) return r;
    std::lock_guard lock(mutex_);
    // erase returns the number of entries removed, 0 or 1, which tells a removal from an unknown
    // name.
    return values_.erase(name) ? hxr::OK : hxr::PROP_NOT_FOUND;
  }
  HX_RESULT RemoveAllProperties() override {
    if (const HX_RESULT r = CanChange(); hxr::Failed(r)) return r;
    std::lock_guard lock(mutex_);
    values_.clear();
    return hxr::OK;
  }
  HX_RESULT GetPropertyCount(std::uint32_t* count) override {
    if (!count) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<std::uint32_t>(values_.size());
    return hxr::OK;
  }
  HX_RESULT GetPropertyName(std::uint32_t index, const char** name) override {
    if (!name) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    // Indexes follow the map's sorted order, not the order of setting: with "b" set before "a",
    // index 0 is "a". Adding or removing a property can shift them, so do not change the set while
    // walking it by index. The returned name stays valid until that property is removed.
    if (index >= values_.size()) return hxr::INVALIDARG;
    *name = std::next(values_.begin(), index)->first.c_str();
    return hxr::OK;
  }
  HX_RESULT CopyProperties(IPropertyContainer* to) override {
    if (!to) return hxr::POINTER;
    std::map<std::string, Value> copy;
    {
      // The values are copied under the lock and passed on after it is released. Calling the
      // target's setters with the lock held would deadlock if the target were this same object, as
      // std::mutex is not recursive.
      std::lock_guard lock(mutex_);
      copy = values_;
    }
    for (const auto& [name, value] : copy) {
      const char* n = name.c_str();
      HX_RESULT r = hxr::OK;
      // The case numbers are positions in Value, so a change to its order must be made here too.
      // Index 0, the empty value, is skipped.
      switch (value.index()) {
        case 1: r = to->SetBool(n, std::get<1>(value).value); break;
        case 2: r = to->SetInt(n, std::get<2>(value)); break;
        case 3: r = to->SetUInt(n, std::get<3>(value)); break;
        case 4: r = to->SetInt64(n, std::get<4>(value)); break;
        case 5: r = to->SetDouble(n, std::get<5>(value)); break;
        case 6: r = to->SetString(n, std::get<6>(value).c_str()); break;
        case 7: r = to->SetUInt64(n, std::get<7>(value)); break;
        case 8: r = to->SetFloat(n, std::get<8>(value)); break;
        case 9: {
          const Buffer& b = std::get<9>(value);
          r = to->SetBuffer(n, b.data(), static_cast<std::uint32_t>(b.size()));
          break;
        }
        case 10: r = to->SetObject(n, std::get<10>(value).get()); break;
        default: break;
      }
      // The first failure ends the copy; properties already set on the target stay there.
      if (hxr::Failed(r)) return r;
    }
    return hxr::OK;
  }
  HX_RESULT HasProperty(const char* name) override {
    if (!name) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    // An absent name gives FALSE_ here, where the getters give PROP_NOT_FOUND.
    return values_.count(name) ? hxr::OK : hxr::FALSE_;
  }

  // For the SDK's own code: a string property or `fallback`.
  std::string StringOr(const char* name, const std::string& fallback = {}) {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    const auto* s = it == values_.end() ? nullptr : std::get_if<std::string>(&it->second);
    // Returns a copy made under the lock, so unlike GetString's pointer it outlives later changes.
    // A property of another type also gives the fallback.
    return s ? *s : fallback;
  }
  // A number of any numeric type as a double, or `fallback`.
  double NumberOr(const char* name, double fallback) {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    // The type is tested at compile time for each alternative. A stored uint 30 gives 30.0, while
    // a BoolValue is a struct, not arithmetic, and gives the fallback, as do strings, buffers and
    // objects. 64-bit integers beyond 2^53 may be rounded.
    return std::visit(
        [fallback](const auto& v) -> double {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_arithmetic_v<T>) return static_cast<double>(v);
          else return fallback;
        },
        it->second);
  }
  // Sets a value even while the object is locked (the SDK reporting back).
  void Publish(const char* name, Value value) {
    // Skips both CanChange and the empty-name check that Set makes.
    std::lock_guard lock(mutex_);
    values_[name] = std::move(value);
  }

 protected:
  // Failure when the object takes no changes now.
  virtual HX_RESULT CanChange() { return hxr::OK; }

 private:
  template <class T> HX_RESULT Get(const char* name, T* value) {
    if (!name || !value) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    const auto it = values_.find(name);
    if (it == values_.end()) return hxr::PROP_NOT_FOUND;
    // The type must match exactly: after SetInt(n, 3), GetUInt(n, ...) gives PROP_TYPE_MISMATCH.
    // On any failure `*value` is left as it was.
    const T* v = std::get_if<T>(&it->second);
    if (!v) return hxr::PROP_TYPE_MISMATCH;
    *value = *v;
    return hxr::OK;
  }
  HX_RESULT Set(const char* name, Value value) {
    if (!name) return hxr::POINTER;
    if (!*name) return hxr::INVALIDARG;
    // Asked before mutex_ is taken, so an override of CanChange may itself read properties through
    // the locking getters without deadlock.
    if (const HX_RESULT r = CanChange(); hxr::Failed(r)) return r;
    std::lock_guard lock(mutex_);
    // Replaces the old value whatever its type, so a property may change type from one set to the
    // next.
    values_[name] = std::move(value);
    return hxr::OK;
  }

  // Guards values_. It is not recursive, so no method may call another locking method while
  // holding it.
  std::mutex mutex_;
  // A map keeps each entry in its own node, so adding or removing other properties does not move
  // it. The pointers given out by GetString, GetBuffer and GetPropertyName rely on this; a
  // container that relocates its elements would break them.
  std::map<std::string, Value> values_;
};

}  // namespace helix
