#include "pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

#include "control.h"

namespace pavonix::browser {

namespace {

class PageBase : public ComObject<IPropertyPage> {
 public:
  ~PageBase() override { delete page_.data(); }

  HResult SetPageSite(IPropertyPageSite* site) override {
    site_ = ComPtr<IPropertyPageSite>(site);
    return hr::S_OK;
  }
  HResult SetObjects(int count, IUnknown* const* objects) override {
    control_.reset();
    if (count == 0) return hr::S_OK;
    if (count != 1 || !objects || !objects[0]) return hr::E_INVALIDARG;
    void* p = nullptr;
    if (hr::Failed(objects[0]->QueryInterface(iid::Control, &p)) || !p) return hr::E_INVALIDARG;
    control_ = ComPtr<IControl>::Attach(static_cast<IControl*>(p));
    return hr::S_OK;
  }
  HResult Activate(QWidget* parent) override {
    if (!control_) return hr::E_UNEXPECTED;
    delete page_.data();
    page_ = new QWidget(parent);
    page_->setObjectName("PavonixPage");
    Build(page_);
    dirty_ = false;
    page_->show();
    return hr::S_OK;
  }
  HResult Deactivate() override {
    delete page_.data();
    return hr::S_OK;
  }
  HResult GetWindow(QWidget** window) override {
    if (!window) return hr::E_POINTER;
    *window = page_.data();
    return page_ ? hr::S_OK : hr::S_FALSE;
  }
  HResult IsPageDirty() override { return dirty_ ? hr::S_OK : hr::S_FALSE; }
  HResult Apply() override {
    if (!control_) return hr::E_UNEXPECTED;
    if (!page_ || !dirty_) return hr::S_OK;
    ComPtr<IUpdateLock> lock;
    void* p = nullptr;
    if (hr::Succeeded(control_->QueryInterface(iid::UpdateLock, &p)) && p)
      lock = ComPtr<IUpdateLock>::Attach(static_cast<IUpdateLock*>(p));
    int old = 1;
    if (lock) lock->SetUpdates(0, &old);
    for (auto& write : writers_) write();
    if (lock) lock->SetUpdates(old, nullptr);
    dirty_ = false;
    // What the user applied is what the next control starts with. A failed save (the
    // host named no key, the settings can't be written) keeps the values applied.
    if (auto* c = dynamic_cast<Control*>(control_.get())) c->saveSettings(Part());
    return hr::S_OK;
  }

 protected:
  virtual void Build(QWidget* page) = 0;
  // Which of the control's stored settings the page holds.
  virtual unsigned Part() const = 0;
  void Changed() {
    dirty_ = true;
    if (site_) site_->OnStatusChange(kPageDirty);
  }
  QCheckBox* Check(QLayout* layout, const char* name, const char* text, bool value,
                   std::function<void(bool)> write) {
    auto* box = new QCheckBox(QString::fromUtf8(text));
    box->setObjectName(name);
    box->setChecked(value);
    QObject::connect(box, &QCheckBox::toggled, [this] { Changed(); });
    writers_.push_back([box, write] { write(box->isChecked()); });
    layout->addWidget(box);
    return box;
  }

  ComPtr<IControl> control_;
  ComPtr<IPropertyPageSite> site_;
  QPointer<QWidget> page_;
  std::vector<std::function<void()>> writers_;
  bool dirty_ = false;
};

// "Walk" for WALK and the like; a type of the scene's own keeps its word.
QString NavigationTypeName(const QString& type) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"WALK", "Walk"}, {"FLY", "Fly"}, {"EXAMINE", "Examine"}, {"AVATAR", "Avatar"}, {"NONE", "None"}};
  for (const auto& [word, name] : kNames)
    if (type == word) return name;
  return type;
}

class RendererPage final : public PageBase {
 public:
  unsigned Part() const override { return Control::kRendererSettings; }
  HResult GetPageInfo(PageInfo* info) override {
    if (!info) return hr::E_POINTER;
    *info = PageInfo{"Renderer", 360, 220, "", "", 0};
    return hr::S_OK;
  }

 private:
  void Build(QWidget* page) override {
    writers_.clear();
    auto* form = new QFormLayout(page);
    std::string renderer, platform;
    if (!DescribeRenderer(&renderer, &platform)) renderer = "no OpenGL 3.3 context";
    form->addRow("Renderer:", new QLabel(QString::fromStdString(renderer)));
    form->addRow("Display:", new QLabel(QString::fromStdString(platform)));
    auto* pacing = new QSpinBox;
    pacing->setObjectName("pacing");
    pacing->setRange(0, 1000);
    pacing->setSuffix(" ms");
    short ms = 0;
    control_->GetFramePacing(&ms);
    pacing->setValue(ms);
    QObject::connect(pacing, &QSpinBox::valueChanged, [this] { Changed(); });
    writers_.push_back([c = control_, pacing] { c->SetFramePacing(static_cast<short>(pacing->value())); });
    form->addRow("Least time between frames:", pacing);
  }
};

class BrowserPage final : public PageBase {
 public:
  unsigned Part() const override { return Control::kBrowserSettings; }
  HResult GetPageInfo(PageInfo* info) override {
    if (!info) return hr::E_POINTER;
    *info = PageInfo{"Browser", 360, 260, "", "", 0};
    return hr::S_OK;
  }

 private:
  void Build(QWidget* page) override {
    writers_.clear();
    auto* layout = new QVBoxLayout(page);
    bool v = false;
    IControl* c = control_.get();
    control_->GetHeadlight(&v);
    Check(layout, "headlight", "&Headlight", v, [c](bool on) { c->SetHeadlight(on); });
    control_->GetCollision(&v);
    Check(layout, "collision", "&Collision detection", v, [c](bool on) { c->SetCollision(on); });
    control_->GetShowHiddenViewpoints(&v);
    Check(layout, "hidden", "Show &unnamed viewpoints", v, [c](bool on) { c->SetShowHiddenViewpoints(on); });
    control_->GetQuietErrors(&v);
    Check(layout, "console", "&Open the console when a scene reports an error", !v,
          [c](bool on) { c->SetQuietErrors(!on); });
    control_->GetContextMenu(&v);
    Check(layout, "menu", "&Right-click menu in the view", v, [c](bool on) { c->SetContextMenu(on); });

    auto* row = new QHBoxLayout;
    auto* label = new QLabel("&Navigation:");
    row->addWidget(label);
    auto* types = new QComboBox;
    types->setObjectName("navigation");
    label->setBuddy(types);  // the label's & marks its key, Alt+N
    std::string offered, current;
    control_->GetNavigationTypes(&offered);
    control_->GetNavigationType(&current);
    // The list shows each type by its name; the control takes the type's own word.
    for (const QString& w : QString::fromStdString(offered).split('|', Qt::SkipEmptyParts))
      types->addItem(NavigationTypeName(w), w);
    types->setCurrentIndex(types->findData(QString::fromStdString(current)));
    QObject::connect(types, &QComboBox::currentIndexChanged, [this] { Changed(); });
    writers_.push_back([c, types] {
      const QString type = types->currentData().toString();
      if (!type.isEmpty()) c->SetNavigationType(type.toStdString().c_str());
    });
    row->addWidget(types, 1);
    layout->addLayout(row);
    layout->addStretch(1);
  }
};

}  // namespace

IPropertyPage* CreateRendererPage() { return new RendererPage; }
IPropertyPage* CreateBrowserPage() { return new BrowserPage; }

}  // namespace pavonix::browser
