// The settings pages' values persist under the host's application key and come back
// in the next control made with that host.
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "tempregistry.h"
#include "host.h"
#include "registry/registry.h"

namespace pavonix::testing {
namespace {

// The host's site: the service provider that names the application key.
struct HostSite final : ComObject<IServiceProvider, IHostSettings> {
  explicit HostSite(std::string p) : path(std::move(p)) {}
  std::string path;
  // Answers only for the host-settings service. The out pointer is nulled first, so a caller
  // asking for another service gets null along with E_NOINTERFACE. A match goes through this
  // object's own QueryInterface, which hands out the requested interface of the same site.
  HResult QueryService(InterfaceId service, InterfaceId id, void** out) override {
    *out = nullptr;
    return service == iid::HostSettings ? QueryInterface(id, out) : hr::E_NOINTERFACE;
  }
  HResult GetAppKeyPath(std::string* p) override {
    *p = path;
    return hr::S_OK;
  }
};

// Gives each test a TempRegistry of its own, made in SetUp and dropped in TearDown. The tests
// depend on starting with nothing stored: the first one asserts the default values before it
// writes any.
class ControlSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs the application object before any QWidget exists, and the property pages are
    // widgets. App() builds it on the first call and returns the same one afterwards.
    App();
    registry_ = std::make_unique<testsupport::TempRegistry>();
  }
  void TearDown() override { registry_.reset(); }

  // A control as the program makes one: created, then given the host's site.
  static ComPtr<IControl> MakeControl(const char* appKeyPath) {
    void* p = nullptr;
    if (hr::Failed(PavonixCreateObject(ClassId::Control, &p)) || !p) return {};
    auto control = ComPtr<IControl>::Attach(static_cast<IControl*>(p));
    // A null path leaves the control without a site, so it has no host to ask for an application
    // key.
    if (appKeyPath) {
      auto site = ComPtr<HostSite>::Attach(new HostSite(appKeyPath));
      control->SetClientSite(site.get());
    }
    return control;
  }

  // Shows a page of the control in `parent`, lets `edit` change its widgets, applies.
  static void EditPage(IControl* control, ClassId cls, QWidget* parent, const std::function<void(QWidget*)>& edit) {
    // The fatal asserts need a function returning void, and a failing one leaves only this
    // function: the calling test runs on. Edits reach the control and its stored values through
    // Apply, so it has to come after `edit` and before the page is deactivated.
    void* p = nullptr;
    ASSERT_EQ(PavonixCreateObject(cls, &p), hr::S_OK);
    auto page = ComPtr<IPropertyPage>::Attach(static_cast<IPropertyPage*>(p));
    IUnknown* objects[] = {control};
    ASSERT_EQ(page->SetObjects(1, objects), hr::S_OK);
    ASSERT_EQ(page->Activate(parent), hr::S_OK);
    QWidget* w = nullptr;
    ASSERT_EQ(page->GetWindow(&w), hr::S_OK);
    edit(w);
    ASSERT_EQ(page->Apply(), hr::S_OK);
    page->Deactivate();
  }

  struct Values {
    short pacing;
    bool collision, headlight, hidden, quiet, menu;
    std::string navigation;
  };
  static Values Read(IControl* c) {
    // Zeroed first because the getters' results are not checked: one that writes nothing leaves 0,
    // false or an empty string, not garbage.
    Values v{};
    c->GetFramePacing(&v.pacing);
    c->GetCollision(&v.collision);
    c->GetHeadlight(&v.headlight);
    c->GetShowHiddenViewpoints(&v.hidden);
    c->GetQuietErrors(&v.quiet);
    c->GetContextMenu(&v.menu);
    c->GetNavigationType(&v.navigation);
    return v;
  }

  std::unique_ptr<testsupport::TempRegistry> registry_;
};

constexpr const char* kApp = "SOFTWARE\\Maker\\App";

TEST_F(ControlSettingsTest, PagesStoreUnderTheHostsKeyAndTheNextControlStartsWithThem) {
  // The temporary control lasts until the end of this statement, so the next one shares nothing
  // with it but the registry. The asserts below pin the defaults because each edit must differ
  // from them (pacing 16 to 40, headlight on to off, hidden off to on); otherwise reading the
  // values back would prove nothing.
  const Values defaults = Read(MakeControl(kApp).get());
  ASSERT_EQ(defaults.pacing, 16);
  ASSERT_TRUE(defaults.collision && defaults.headlight && defaults.menu);
  ASSERT_FALSE(defaults.hidden || defaults.quiet);

  {
    // This block drops the control and its sheet before the key is read, so what the later control
    // reports has to come from the registry.
    auto control = MakeControl(kApp);
    QWidget sheet;
    EditPage(control.get(), ClassId::RendererPage, &sheet,
             [](QWidget* w) { w->findChild<QSpinBox*>("pacing")->setValue(40); });
    EditPage(control.get(), ClassId::BrowserPage, &sheet, [](QWidget* w) {
      w->findChild<QCheckBox*>("headlight")->setChecked(false);
      w->findChild<QCheckBox*>("collision")->setChecked(false);
      w->findChild<QCheckBox*>("hidden")->setChecked(true);
      // The box is the inverse of the quiet setting: clearing it reads back below as quiet ==
      // true.
      w->findChild<QCheckBox*>("console")->setChecked(false);  // scene errors only to the console
      w->findChild<QCheckBox*>("menu")->setChecked(false);
      auto* types = w->findChild<QComboBox*>("navigation");
      // findData searches the items' data, not the text shown, and returns -1 when nothing
      // matches, which would leave the box with no selection.
      types->setCurrentIndex(types->findData("FLY"));  // shown as "Fly", stored by its word
    });
    // A property the host puts is not a choice of the user's: it is not stored.
    control->SetShowHiddenViewpoints(false);
  }

  // Stored under <application key>\Pavonix, as numbers and a text.
  registry::HKEY key = nullptr;
  ASSERT_EQ(registry::RegOpenKeyEx(registry::HKEY_CURRENT_USER, "SOFTWARE\\Maker\\App\\Pavonix", 0,
                                   registry::KEY_READ, &key),
            registry::ERROR_SUCCESS);
  // `size` goes in as the buffer's capacity and comes out as the number of bytes stored, so it is
  // set again before the second query.
  registry::DWORD type = 0, size = 4;
  std::uint8_t bytes[8] = {};
  ASSERT_EQ(registry::RegQueryValueEx(key, "FramePacing", nullptr, &type, bytes, &size), registry::ERROR_SUCCESS);
  EXPECT_EQ(type, registry::REG_DWORD);
  // The number is stored lowest byte first, and 40 fits in that byte.
  EXPECT_EQ(bytes[0], 40);
  size = sizeof bytes;
  ASSERT_EQ(registry::RegQueryValueEx(key, "NavigationType", nullptr, &type, bytes, &size), registry::ERROR_SUCCESS);
  EXPECT_EQ(type, registry::REG_SZ);
  // The comparison covers exactly `size` bytes, so the text must be stored without its terminating
  // null: a counted null would make this four characters and unequal to "FLY".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), "FLY");
  registry::RegCloseKey(key);

  Values back = Read(MakeControl(kApp).get());
  EXPECT_EQ(back.pacing, 40);
  EXPECT_FALSE(back.headlight);
  EXPECT_FALSE(back.collision);
  // Still the page's choice: the first control was set to false after Apply, and a false here
  // would mean that the host's put had been stored.
  EXPECT_TRUE(back.hidden);
  EXPECT_TRUE(back.quiet);
  EXPECT_FALSE(back.menu);
  EXPECT_EQ(back.navigation, "FLY");

  // Another application's key, or a host without a site, starts from the defaults.
  for (const char* path : {"SOFTWARE\\Maker\\Other", static_cast<const char*>(nullptr)}) {
    Values v = Read(MakeControl(path).get());
    EXPECT_EQ(v.pacing, defaults.pacing);
    EXPECT_EQ(v.collision, defaults.collision);
    EXPECT_EQ(v.hidden, defaults.hidden);
    EXPECT_EQ(v.navigation, defaults.navigation);
  }
}

// Writes the values straight into the key, without the pages, before any control exists.
// QuietErrors is the one good value among four bad ones, and since its default is false, reading
// true shows that the bad ones did not stop the loading.
TEST_F(ControlSettingsTest, DamagedValuesKeepTheirDefaultsAndTheRestStillLoads) {
  registry::HKEY key = nullptr;
  ASSERT_EQ(registry::RegCreateKeyEx(registry::HKEY_CURRENT_USER, "SOFTWARE\\Maker\\App\\Pavonix", 0, nullptr,
                                     registry::REG_OPTION_NON_VOLATILE, registry::KEY_ALL_ACCESS, nullptr, &key,
                                     nullptr),
            registry::ERROR_SUCCESS);
  auto number = [&](const char* name, std::uint32_t v) {
    // Splits the number lowest byte first whatever the machine's own order: 7 becomes 07 00 00 00.
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    registry::RegSetValueEx(key, name, 0, registry::REG_DWORD, b, 4);
  };
  auto text = [&](const char* name, const char* t) {
    registry::RegSetValueEx(key, name, 0, registry::REG_SZ, reinterpret_cast<const std::uint8_t*>(t),
                            static_cast<registry::DWORD>(std::strlen(t)));
  };
  text("FramePacing", "fast");        // wrong type
  number("Collision", 7);             // not a switch
  number("QuietErrors", 1);           // fine
  text("NavigationType", "TELEPORT");  // no such type
  std::uint8_t two[2] = {1, 0};
  registry::RegSetValueEx(key, "ContextMenu", 0, registry::REG_DWORD, two, 2);  // short
  registry::RegCloseKey(key);

  Values v = Read(MakeControl(kApp).get());
  EXPECT_EQ(v.pacing, 16);
  EXPECT_TRUE(v.collision);
  EXPECT_TRUE(v.quiet);
  EXPECT_TRUE(v.menu);
  EXPECT_EQ(v.navigation, "WALK");
}

// The scripts' random numbers start from the settings' RandomSeed (a fixed seed without
// it), the same in every control: a script paints the sky with three of them.
TEST_F(ControlSettingsTest, RandomSeedStartsTheScriptsNumbersInEveryWorld) {
  // Stores or removes the seed, then loads the scene in a new control and returns the colour found
  // in the sky. The key comes first because the control takes its settings from the host's site,
  // which MakeControl sets.
  auto sky = [](std::optional<std::uint32_t> seed) {
    registry::HKEY key = nullptr;
    // EXPECT rather than ASSERT, since a fatal assert cannot be used in a lambda that returns a
    // value. An existing key is simply opened, so repeated calls work.
    EXPECT_EQ(registry::RegCreateKeyEx(registry::HKEY_CURRENT_USER, "SOFTWARE\\Maker\\App\\Pavonix", 0, nullptr,
                                       registry::REG_OPTION_NON_VOLATILE, registry::KEY_ALL_ACCESS, nullptr, &key,
                                       nullptr),
              registry::ERROR_SUCCESS);
    if (seed) {
      std::uint8_t b[4] = {static_cast<std::uint8_t>(*seed), static_cast<std::uint8_t>(*seed >> 8),
                           static_cast<std::uint8_t>(*seed >> 16), static_cast<std::uint8_t>(*seed >> 24)};
      registry::RegSetValueEx(key, "RandomSeed", 0, registry::REG_DWORD, b, 4);
    } else {
      // The value may well be absent, as on the first call, so the result is not checked.
      registry::RegDeleteValue(key, "RandomSeed");
    }
    registry::RegCloseKey(key);
    auto control = MakeControl(kApp);
    auto loader = ComPtr<IResourceLoader>::Attach(CreateLocalResourceLoader());
    // Set before the URL, so that the scene is fetched through the same loader whose turns
    // PumpUntil runs.
    Service<ISceneService>(control.get(), iid::SceneService)->SetResourceLoader(loader.get());
    control->SetExtent(16, 16);
    control->SetSceneUrl(Data("random_sky.wrl").c_str());
    Pixel p;
    // Black counts as not painted yet, so the wait ends at the first pixel with some colour in it.
    // A sky of exactly 0, 0, 0 would run into the five-second limit and fail.
    EXPECT_TRUE(PumpUntil(loader.get(), [&] { return PixelAt(control.get(), 8, 8, &p) && (p.r || p.g || p.b); }));
    std::vector<int> seen = {p.r, p.g, p.b};
    return seen;
  };
  // Each call makes a new control, so equal colours mean that the sequence restarts from the seed
  // and does not carry on from the previous control. The unequal pair shows that the stored 7 is
  // really used.
  const std::vector<int> fixed = sky(std::nullopt);
  EXPECT_EQ(sky(std::nullopt), fixed);
  const std::vector<int> seeded = sky(7);
  EXPECT_NE(seeded, fixed);
  EXPECT_EQ(sky(7), seeded);
}

}  // namespace
}  // namespace pavonix::testing
