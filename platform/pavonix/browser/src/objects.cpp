#include "objects.h"

#include <algorithm>
#include <cstring>

#include "control.h"
#include "pavonix/vrml/nodes.h"

namespace pavonix::browser {

// --- current object -----------------------------------------------------------------------

CurrentObject::CurrentObject(Control* control, ComPtr<INode> node)
    : control_(control), controlRef_(static_cast<IControl*>(control)), node_(std::move(node)) {
  controlRef_->AddRef();
}

CurrentObject::~CurrentObject() {
  node_.reset();
  controlRef_->Release();
}

HResult CurrentObject::GetNode(INode** node) {
  if (!node) return hr::E_POINTER;
  *node = ComPtr<INode>(node_).Detach();
  return hr::S_OK;
}

HResult CurrentObject::Activate() { return control_->input().activate(node_.get()); }

// --- node ------------------------------------------------------------------------------------

NodeObject::NodeObject(Control* control, NodePtr node, std::uint64_t generation)
    : control_(control), controlRef_(static_cast<IControl*>(control)), node_(std::move(node)),
      generation_(generation) {
  controlRef_->AddRef();
}

NodeObject::~NodeObject() {
  control_->forgetObject(node_.get(), this);
  node_.reset();
  controlRef_->Release();
}

Node* NodeObject::live() const {
  // A node a script's replaceWorld took out of the world is gone as well.
  if (control_->generation() != generation_ || node_->world() != &control_->world()) return nullptr;
  return node_.get();
}

HResult NodeObject::GetTypeName(std::string* name) {
  if (!name) return hr::E_POINTER;
  *name = node_->typeName();
  return hr::S_OK;
}

HResult NodeObject::GetField(const char* name, IField** field) {
  if (!name || !field) return hr::E_POINTER;
  *field = nullptr;
  if (!live()) return hr::E_UNEXPECTED;
  int index = node_->nodeType().find(name);
  if (index < 0) return hr::E_INVALIDARG;
  *field = new FieldObject(this, index);
  return hr::S_OK;
}

HResult NodeObject::GetFields(IFieldCollection** fields) {
  if (!fields) return hr::E_POINTER;
  *fields = new FieldCollectionObject(this);
  return hr::S_OK;
}

FieldValue* NodeObject::staged(int index) {
  for (auto& [i, v] : staged_)
    if (i == index) return &v;
  return nullptr;
}

void NodeObject::stage(int index, FieldValue value) {
  if (FieldValue* v = staged(index)) {
    *v = std::move(value);
    return;
  }
  staged_.emplace_back(index, std::move(value));
}

HResult NodeObject::Commit() {
  Node* n = live();
  if (!n) return hr::E_UNEXPECTED;
  World& world = control_->world();
  auto pending = std::move(staged_);
  staged_.clear();
  HResult result = hr::S_OK;
  for (auto& [index, value] : pending) {
    const FieldDecl& d = n->nodeType().decl(index);
    bool ok;
    if (d.receives() && n->world()) ok = world.sendEvent(n, d.name, value);
    else ok = n->setField(index, value);
    if (!ok) result = hr::E_FAIL;
  }
  control_->requestFrame();
  return result;
}

// --- fields ------------------------------------------------------------------------------------

FieldObject::FieldObject(NodeObject* owner, int index) : owner_(owner), index_(index) { owner_->AddRef(); }
FieldObject::~FieldObject() { owner_->Release(); }

HResult FieldObject::QueryInterface(InterfaceId id, void** out) {
  // Only a string field answers as one.
  if (id == iid::StringField && out && owner_->node()->nodeType().decl(index_).type != FieldType::SFString) {
    *out = nullptr;
    return hr::E_NOINTERFACE;
  }
  return ComObject::QueryInterface(id, out);
}

FieldValue FieldObject::current() const {
  if (FieldValue* v = owner_->staged(index_)) return *v;
  Node* n = owner_->node();
  const FieldDecl& d = n->nodeType().decl(index_);
  FieldRef r = n->field(index_);
  if (r) return ReadField(r);
  return DefaultValue(d.type);
}

HResult FieldObject::GetBool(bool* value) {
  if (!value) return hr::E_POINTER;
  Node* n = owner_->live();
  if (!n) return hr::E_UNEXPECTED;
  const FieldDecl& d = n->nodeType().decl(index_);
  if (d.type != FieldType::SFBool) return hr::E_INVALIDARG;
  if (FieldValue* v = owner_->staged(index_)) {
    *value = std::get<SFBool>(*v);
    return hr::S_OK;
  }
  if (d.access == FieldAccess::EventIn) {
    // An eventIn keeps no value; set_bind reads as whether the node is bound.
    auto* b = dynamic_cast<BindableNode*>(n);
    *value = b && d.name == "set_bind" && b->isBound;
    return hr::S_OK;
  }
  *value = std::get<SFBool>(current());
  return hr::S_OK;
}

HResult FieldObject::SetBool(bool value) {
  Node* n = owner_->live();
  if (!n) return hr::E_UNEXPECTED;
  const FieldDecl& d = n->nodeType().decl(index_);
  if (d.type != FieldType::SFBool || d.access == FieldAccess::EventOut) return hr::E_INVALIDARG;
  owner_->stage(index_, FieldValue{value});
  return hr::S_OK;
}

HResult FieldObject::SetColor(int index, float r, float g, float b) {
  Node* n = owner_->live();
  if (!n) return hr::E_UNEXPECTED;
  const FieldDecl& d = n->nodeType().decl(index_);
  if (d.access == FieldAccess::EventOut || index < 0 || index > 4096) return hr::E_INVALIDARG;
  SFColor c{r, g, b};
  if (d.type == FieldType::SFColor) {
    if (index != 0) return hr::E_INVALIDARG;
    owner_->stage(index_, FieldValue{c});
    return hr::S_OK;
  }
  if (d.type != FieldType::MFColor) return hr::E_INVALIDARG;
  FieldValue v = current();
  auto& colors = std::get<MFColor>(v);
  if (colors.size() <= static_cast<std::size_t>(index)) colors.resize(static_cast<std::size_t>(index) + 1);
  colors[static_cast<std::size_t>(index)] = c;
  owner_->stage(index_, std::move(v));
  return hr::S_OK;
}

HResult FieldObject::GetType(int* fieldType) {
  if (!fieldType) return hr::E_POINTER;
  *fieldType = static_cast<int>(owner_->node()->nodeType().decl(index_).type);
  return hr::S_OK;
}

HResult FieldObject::GetValue(std::string* value) {
  if (!value) return hr::E_POINTER;
  if (!owner_->live()) return hr::E_UNEXPECTED;
  FieldValue v = current();
  if (TypeOf(v) != FieldType::SFString) return hr::E_INVALIDARG;
  *value = std::get<SFString>(v);
  return hr::S_OK;
}

FieldCollectionObject::FieldCollectionObject(NodeObject* owner) : owner_(owner) { owner_->AddRef(); }
FieldCollectionObject::~FieldCollectionObject() { owner_->Release(); }

HResult FieldCollectionObject::GetCount(int* count) {
  if (!count) return hr::E_POINTER;
  *count = owner_->node()->nodeType().fieldCount();
  return hr::S_OK;
}

HResult FieldCollectionObject::Item(const char* name, IField** field) { return owner_->GetField(name, field); }

// --- lists and streams ---------------------------------------------------------------------------

HResult NodeListObject::GetCount(int* count) {
  if (!count) return hr::E_POINTER;
  *count = static_cast<int>(items_.size());
  return hr::S_OK;
}

HResult NodeListObject::Item(int index, INode** node) {
  if (!node) return hr::E_POINTER;
  *node = nullptr;
  if (index < 1 || index > static_cast<int>(items_.size())) return hr::E_INVALIDARG;
  *node = ComPtr<INode>(items_[static_cast<std::size_t>(index - 1)]).Detach();
  return hr::S_OK;
}

HResult MemoryStream::Read(void* buffer, std::uint32_t size, std::uint32_t* read) {
  if (!read || (!buffer && size)) return hr::E_POINTER;
  std::size_t n = std::min<std::size_t>(size, bytes_.size() - std::min(position_, bytes_.size()));
  if (n) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  *read = static_cast<std::uint32_t>(n);
  return hr::S_OK;
}

HResult MemoryStream::Write(const void* bytes, std::uint32_t size) {
  if (!bytes && size) return hr::E_POINTER;
  if (position_ > bytes_.size()) bytes_.resize(position_);
  std::size_t end = position_ + size;
  if (end > bytes_.size()) bytes_.resize(end);
  if (size) std::memcpy(bytes_.data() + position_, bytes, size);
  position_ = end;
  return hr::S_OK;
}

HResult MemoryStream::Seek(std::uint64_t position) {
  if (position > bytes_.size()) return hr::E_INVALIDARG;
  position_ = static_cast<std::size_t>(position);
  return hr::S_OK;
}

}  // namespace pavonix::browser
