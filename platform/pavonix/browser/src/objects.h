// The small objects the control hands out: nodes with their fields, node lists, the
// memory stream, and the console.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pavonix/browser/interfaces.h"
#include "pavonix/vrml/field.h"
#include "pavonix/vrml/node.h"

namespace pavonix::browser {

class Control;

// A node of the control's world as the host sees it. Values set through its fields are
// staged and delivered by Commit. The object stays valid when the world is replaced,
// but then every call fails (the node belonged to a world that is gone).
class NodeObject final : public ComObject<INode> {
 public:
  NodeObject(Control* control, NodePtr node, std::uint64_t generation);
  ~NodeObject() override;

  HResult GetTypeName(std::string* name) override;
  HResult GetField(const char* name, IField** field) override;
  HResult GetFields(IFieldCollection** fields) override;
  HResult Commit() override;

  Node* node() const { return node_.get(); }
  // The node, when its world is still the control's.
  Node* live() const;
  // Staged value of a declaration (null when none).
  FieldValue* staged(int index);
  void stage(int index, FieldValue value);

 private:
  Control* control_;  // kept alive by the reference below
  IUnknown* controlRef_;
  NodePtr node_;
  std::uint64_t generation_;
  std::vector<std::pair<int, FieldValue>> staged_;
};

class FieldObject final : public ComObject<IField, IStringField> {
 public:
  FieldObject(NodeObject* owner, int index);
  ~FieldObject() override;

  HResult QueryInterface(InterfaceId id, void** out) override;

  HResult GetBool(bool* value) override;
  HResult SetBool(bool value) override;
  HResult SetColor(int index, float r, float g, float b) override;
  HResult GetType(int* fieldType) override;
  HResult GetValue(std::string* value) override;

 private:
  FieldValue current() const;
  NodeObject* owner_;
  int index_;
};

class FieldCollectionObject final : public ComObject<IFieldCollection> {
 public:
  explicit FieldCollectionObject(NodeObject* owner);
  ~FieldCollectionObject() override;
  HResult GetCount(int* count) override;
  HResult Item(const char* name, IField** field) override;

 private:
  NodeObject* owner_;
};

class NodeListObject final : public ComObject<INodeList> {
 public:
  explicit NodeListObject(std::vector<ComPtr<INode>> items) : items_(std::move(items)) {}
  HResult GetCount(int* count) override;
  HResult Item(int index, INode** node) override;

 private:
  std::vector<ComPtr<INode>> items_;
};

// What the pointer is over: a pointing-device sensor or an Anchor of the control's
// world. Activate clicks it through the control.
class CurrentObject final : public ComObject<ICurrentObject> {
 public:
  CurrentObject(Control* control, ComPtr<INode> node);
  ~CurrentObject() override;
  HResult GetNode(INode** node) override;
  HResult Activate() override;

 private:
  Control* control_;  // kept alive by the reference below
  IUnknown* controlRef_;
  ComPtr<INode> node_;
};

class MemoryStream final : public ComObject<IStream> {
 public:
  HResult Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
  HResult Write(const void* bytes, std::uint32_t size) override;
  HResult Seek(std::uint64_t position) override;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace pavonix::browser
