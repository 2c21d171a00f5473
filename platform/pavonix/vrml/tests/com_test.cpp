#include <gtest/gtest.h>

#include "pavonix/vrml/com.h"

namespace pavonix {
namespace {

class IShape : public IUnknown {
 public:
  static constexpr InterfaceId kIid = static_cast<InterfaceId>(0x70);
  virtual int Sides() = 0;
};
class IColouredShape : public IShape {
 public:
  static constexpr InterfaceId kIid = static_cast<InterfaceId>(0x71);
  using Extends = IShape;
  virtual int Colour() = 0;
};
class INamed : public IUnknown {
 public:
  static constexpr InterfaceId kIid = static_cast<InterfaceId>(0x72);
  virtual const char* Name() = 0;
};

// Two faces in one object; IColouredShape extends IShape, which it answers too.
class TwoFaced final : public ComObject<IColouredShape, INamed> {
 public:
  explicit TwoFaced(bool* gone) : gone_(gone) {}
  ~TwoFaced() override { *gone_ = true; }
  int Sides() override { return 4; }
  int Colour() override { return 7; }
  const char* Name() override { return "square"; }

 private:
  bool* gone_;
};

TEST(ComObject, AnswersItsInterfacesAndCountsReferences) {
  bool gone = false;
  auto* object = new TwoFaced(&gone);
  void* const asShape = static_cast<IColouredShape*>(object);
  void* const asNamed = static_cast<INamed*>(object);
  ASSERT_NE(asShape, asNamed);
  const struct {
    InterfaceId id;
    void* expected;  // null: not answered
  } cases[] = {
      {InterfaceId::Unknown, asShape},        {IColouredShape::kIid, asShape}, {IShape::kIid, asShape},
      {INamed::kIid, asNamed},                {InterfaceId::RequestSink, nullptr},
      {static_cast<InterfaceId>(0x73), nullptr},
  };
  for (const auto& c : cases) {
    void* p = reinterpret_cast<void*>(1);
    HResult r = object->QueryInterface(c.id, &p);
    EXPECT_EQ(p, c.expected) << static_cast<int>(c.id);
    EXPECT_EQ(r, c.expected ? hr::S_OK : hr::E_NOINTERFACE) << static_cast<int>(c.id);
    if (p) object->Release();
  }
  EXPECT_EQ(object->QueryInterface(INamed::kIid, nullptr), hr::E_POINTER);
  // Each answer took one reference, released above: the count is back to 1.
  EXPECT_EQ(object->AddRef(), 2u);
  {
    ComPtr<INamed> named;
    ASSERT_EQ(object->QueryInterface(INamed::kIid, reinterpret_cast<void**>(named.put())), hr::S_OK);
    EXPECT_STREQ(named->Name(), "square");
    EXPECT_EQ(object->Release(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
}

// Owned by its user: the last Release deletes nothing.
class Owned final : public ComObject<INamed> {
 public:
  const char* Name() override { return "owned"; }
  int lastReleases = 0;

 private:
  void LastReleased() override { ++lastReleases; }
};

TEST(ComObject, AnObjectItsUserOwnsOutlivesItsCount) {
  Owned owned;
  {
    ComPtr<INamed> held(&owned);
    EXPECT_EQ(owned.AddRef(), 3u);
    EXPECT_EQ(owned.Release(), 2u);
  }
  EXPECT_EQ(owned.lastReleases, 0);
  EXPECT_EQ(owned.Release(), 0u);
  EXPECT_EQ(owned.lastReleases, 1);
  EXPECT_STREQ(owned.Name(), "owned");
}

}  // namespace
}  // namespace pavonix
