// The control's properties: the IControl getters and setters, the navigation words,
// and what the settings pages store of them.
#include "properties.h"

#include <algorithm>
#include <iterator>

#include "control.h"
#include "pavonix/vrml/origin.h"
#include "settings.h"

namespace pavonix::browser {

bool OffersWord(const std::string& list, const std::string& word) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t bar = list.find('|', start);
    std::size_t end = bar == std::string::npos ? list.size() : bar;
    if (list.compare(start, end - start, word) == 0 && !word.empty()) return true;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return false;
}

namespace {
const char* const kKnownTypes[] = {"WALK", "FLY", "EXAMINE", "AVATAR", "NONE"};
}  // namespace

bool KnownNavigationType(const std::string& w) {
  return std::find(std::begin(kKnownTypes), std::end(kKnownTypes), w) != std::end(kKnownTypes);
}

std::string JoinedWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : "|") + w;
  return out;
}

std::string NavigationStylesFor(const std::string& type) { return JoinedWords(Navigator::StylesFor(type)); }

// --- settings ----------------------------------------------------------------------------

namespace {
constexpr const char* kPacingValue = "FramePacing";
constexpr const char* kCollisionValue = "Collision";
constexpr const char* kHeadlightValue = "Headlight";
constexpr const char* kHiddenValue = "ShowHiddenViewpoints";
constexpr const char* kQuietValue = "QuietErrors";
constexpr const char* kMenuValue = "ContextMenu";
constexpr const char* kNavigationValue = "NavigationType";
// Where the scripts' Math.random starts in every world; missing: the world's own fixed seed.
constexpr const char* kRandomSeedValue = "RandomSeed";
// Hosts whose worlds may read local files and reach private networks (blank-,
// comma- or semicolon-separated).
constexpr const char* kTrustedSitesValue = "TrustedSites";
constexpr std::uint32_t kMaxPacingMs = 1000;
}  // namespace

void Control::loadSettings() {
  auto key = SettingsKey::Open(appKeyPath_, false);
  if (!key) return;
  // A value that is missing, of another type or out of range keeps its default.
  if (auto v = key->Number(kPacingValue); v && *v <= kMaxPacingMs) props_.framePacing = static_cast<short>(*v);
  auto flag = [&](const char* name, auto&& apply) {
    if (auto v = key->Number(name); v && *v <= 1) apply(*v != 0);
  };
  flag(kCollisionValue, [&](bool on) { SetCollision(on); });
  flag(kHeadlightValue, [&](bool on) { SetHeadlight(on); });
  flag(kHiddenValue, [&](bool on) { SetShowHiddenViewpoints(on); });
  flag(kQuietValue, [&](bool on) { SetQuietErrors(on); });
  flag(kMenuValue, [&](bool on) { SetContextMenu(on); });
  if (auto t = key->Text(kNavigationValue); t && KnownNavigationType(*t)) SetNavigationType(t->c_str());
  if (auto v = key->Number(kRandomSeedValue)) {
    props_.randomSeed = *v;
    world_->setRandomSeed(*v);
  }
  if (auto t = key->Text(kTrustedSitesValue)) {
    props_.trustedSites = ParseTrustedSites(*t);
    world_->setTrustedSites(props_.trustedSites);
  }
}

bool Control::saveSettings(unsigned parts) {
  auto key = SettingsKey::Open(appKeyPath_, true);
  if (!key) return false;
  bool ok = true;
  if (parts & kRendererSettings) ok = key->SetNumber(kPacingValue, static_cast<std::uint32_t>(props_.framePacing)) && ok;
  if (parts & kBrowserSettings) {
    readNavigator();
    ok = key->SetNumber(kCollisionValue, props_.collision) && ok;
    ok = key->SetNumber(kHeadlightValue, props_.headlight) && ok;
    ok = key->SetNumber(kHiddenValue, props_.showHidden) && ok;
    ok = key->SetNumber(kQuietValue, props_.quietErrors) && ok;
    ok = key->SetNumber(kMenuValue, props_.contextMenu) && ok;
    ok = key->SetText(kNavigationValue, props_.navigationType) && ok;
  }
  return ok;
}

void Control::readNavigator() {
  // The navigator follows the bound NavigationInfo; a newly bound one sets these.
  props_.headlight = nav_->headlight();
  props_.navigationType = nav_->navigationType();
  props_.navigationStyle = nav_->navigationStyle();
}

void Control::readSceneDefaults() {
  // A loaded scene keeps the style in use when its navigation type offers it, else
  // takes the type's first.
  std::string previous = props_.navigationStyle;
  readNavigator();
  std::string styles = NavigationStylesFor(props_.navigationType);
  std::string style = OffersWord(styles, previous) ? previous : styles.substr(0, styles.find('|'));
  if (!style.empty() && style != props_.navigationStyle) {
    nav_->setNavigationStyle(style);
    readNavigator();
  }
}

// --- the properties ----------------------------------------------------------------------

#define PAVONIX_GETTER(Name, Type, member)   \
  HResult Control::Get##Name(Type* v) {      \
    if (!v) return hr::E_POINTER;            \
    *v = member;                             \
    return hr::S_OK;                         \
  }
#define PAVONIX_SETTER(Name, Type, member)   \
  HResult Control::Set##Name(Type v) {       \
    if (member != v) {                       \
      member = v;                            \
      requestFrame();                        \
    }                                        \
    return hr::S_OK;                         \
  }
PAVONIX_GETTER(BackColor, std::int32_t, props_.backColor)
PAVONIX_SETTER(BackColor, std::int32_t, props_.backColor)
PAVONIX_GETTER(Collision, bool, props_.collision)
PAVONIX_GETTER(ShowHiddenViewpoints, bool, props_.showHidden)
PAVONIX_SETTER(ShowHiddenViewpoints, bool, props_.showHidden)
PAVONIX_GETTER(FramePacing, short, props_.framePacing)
PAVONIX_GETTER(QuietErrors, bool, props_.quietErrors)
PAVONIX_SETTER(QuietErrors, bool, props_.quietErrors)
PAVONIX_GETTER(ContextMenu, bool, props_.contextMenu)
PAVONIX_SETTER(ContextMenu, bool, props_.contextMenu)
#undef PAVONIX_GETTER
#undef PAVONIX_SETTER

HResult Control::SetCollision(bool on) {
  props_.collision = on;
  nav_->setCollision(on);
  return hr::S_OK;
}

HResult Control::GetHeadlight(bool* on) {
  if (!on) return hr::E_POINTER;
  readNavigator();
  *on = props_.headlight;
  return hr::S_OK;
}

HResult Control::SetHeadlight(bool on) {
  if (nav_->headlight() != on) {
    nav_->setHeadlight(on);
    readNavigator();
    requestFrame();
  }
  return hr::S_OK;
}

HResult Control::SetFramePacing(short milliseconds) {
  if (milliseconds < 0) return hr::E_INVALIDARG;
  props_.framePacing = milliseconds;
  return hr::S_OK;
}

HResult Control::GetConsoleState(short* state) {
  if (!state) return hr::E_POINTER;
  *state = console_.state();
  return hr::S_OK;
}

HResult Control::SetConsoleState(short state) { return console_.setState(state); }

HResult Control::GetNavigationTypes(std::string* words) {
  if (!words) return hr::E_POINTER;
  *words = JoinedWords(nav_->navigationTypes());
  return hr::S_OK;
}

HResult Control::GetNavigationStyles(std::string* words) {
  if (!words) return hr::E_POINTER;
  readNavigator();
  *words = NavigationStylesFor(props_.navigationType);
  return hr::S_OK;
}

HResult Control::GetNavigationType(std::string* word) {
  if (!word) return hr::E_POINTER;
  readNavigator();
  *word = props_.navigationType;
  return hr::S_OK;
}

HResult Control::SetNavigationType(const char* word) {
  if (!word) return hr::E_POINTER;
  if (!KnownNavigationType(word) || !nav_->setNavigationType(word)) return hr::E_INVALIDARG;
  readNavigator();
  std::string styles = NavigationStylesFor(props_.navigationType);
  if (!OffersWord(styles, props_.navigationStyle) && !styles.empty())
    nav_->setNavigationStyle(styles.substr(0, styles.find('|')));
  readNavigator();
  requestFrame();
  return hr::S_OK;
}

HResult Control::GetNavigationStyle(std::string* word) {
  if (!word) return hr::E_POINTER;
  readNavigator();
  *word = props_.navigationStyle;
  return hr::S_OK;
}

HResult Control::SetNavigationStyle(const char* word) {
  if (!word) return hr::E_POINTER;
  readNavigator();
  if (!OffersWord(NavigationStylesFor(props_.navigationType), word) || !nav_->setNavigationStyle(word))
    return hr::E_INVALIDARG;
  readNavigator();
  return hr::S_OK;
}

}  // namespace pavonix::browser
