#include "app/doc/reelwrightdoc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "app/doc/builtinscenes.h"
#include "output/imageseq/exportimagechooser.h"
#include "output/imageseq/imageencoder.h"
#include "output/imagereaders/imagereaders.h"
#include "output/movieformats.h"
#include "net/url.h"
#include "host/control/pavonix.h"
#include "app/base/regkey.h"
#include "resources.h"
#include "stringtable.h"
#include "net/urlparser.h"
#include "app/base/userinterface.h"

using namespace pavonix;

namespace {

constexpr unsigned kAppKey = 129;
constexpr unsigned kStringReload = 61454;
constexpr unsigned kStringStopRecording = 262;
constexpr unsigned kStringSeeking = 263;
constexpr unsigned kStringReady = 57345;
constexpr unsigned kStringPlaying = 61456;
constexpr unsigned kStringRecording = 61457;
constexpr unsigned kStringPaused = 61458;
constexpr unsigned kBitmapLoadUrl = 145;
constexpr unsigned kBitmapLoadFile = 146;
constexpr unsigned kStringSceneNotLoaded = 61443;
constexpr unsigned kStringImageUnreadable = 200;
constexpr unsigned kStringTimeOriginRefused = 24900;
constexpr unsigned kStringWorldReplaced = 34304;
constexpr unsigned kStringSettingClamped = 24970;
constexpr unsigned kStringImageMissing = 201;
constexpr char kBuiltInPrefix[] = "built-in:";
constexpr char kEditorProgId[] = "Tessellor.Document";

// a * b / c rounded to the nearest whole number; -1 when c is 0.
int MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
  if (c == 0) return -1;
  std::int64_t p = a * b;
  std::int64_t q = (std::llabs(p) + std::llabs(c) / 2) / std::llabs(c);
  return static_cast<int>(((p < 0) != (c < 0)) ? -q : q);
}

std::string Trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// "{8-4-4-4-12}" in hexadecimal digits, given back in upper case; false for anything
// else (the class id then names no class).
bool NormalizeClassId(const std::string& text, std::string& out) {
  static const int groups[] = {8, 4, 4, 4, 12};
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  out = "{";
  std::size_t at = 1;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (text[at] != '-') return false;
      out += '-';
      ++at;
    }
    for (int i = 0; i < groups[g]; ++i, ++at) {
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (!std::isxdigit(c)) return false;
      out += static_cast<char>(std::toupper(c));
    }
  }
  out += '}';
  return true;
}

// The default value of a key below the classes root, read as a class lookup reads it
// (a buffer of 260 bytes); the text ends at its first zero byte.
bool ClassesDefaultValue(const std::string& path, std::string& out) {
  RegLookupKey key;
  if (key.Open(registry::HKEY_CLASSES_ROOT, path.c_str(), registry::KEY_READ) != registry::ERROR_SUCCESS)
    return false;
  char buffer[260] = {};
  std::uint32_t size = sizeof buffer;
  if (key.QueryValue(buffer, nullptr, &size) != registry::ERROR_SUCCESS) return false;
  out.assign(buffer, std::min<std::size_t>(size, sizeof buffer));
  if (const std::size_t zero = out.find('\0'); zero != std::string::npos) out.resize(zero);
  return true;
}

std::int64_t FileTime(const std::string& path, bool* ok) {
  struct stat st {};
  *ok = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!*ok) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A local scene name as an absolute path, dot segments removed, so that it means the
// same file whatever the working folder is when it is loaded or reloaded. A "file:"
// address of this machine names its (decoded) path; any other is left as it is, and
// no file opens by it.
std::string AbsoluteScenePath(const std::string& name) {
  if (net::UrlScheme(name) == "file") return net::UrlToFilePath(name).value_or(name);
  net::UrlParts parts;
  net::ParseUrl(name, parts);
  if (name.empty() || !parts.scheme.empty()) return name;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(name, error);
  if (error) return name;
  return absolute.lexically_normal().string();
}

}  // namespace

// The open movie. It exists from the writer's Open to its Close; whatever only a
// recording needs (its frame count, the view flags it changed, the hand-over of frames
// between the control and the writer) lives here and goes with it.
struct CReelwrightDoc::Recording {
  std::uint32_t capturedFrames = 0;   // frames handed to the writer
  double recordedOffset = 0;          // their time: capturedFrames / FrameRate
  std::uint32_t savedViewFlags = 0;   // the view's flags before the movie
  bool accumulateSetByMovie = false;  // the movie switched the view's accumulation on
  short savedPacing = 0;              // the control's least time between frames before the movie
  bool writingFrame = false;          // inside the writer's PutFrame
  // Stop and a close asked for while a frame was being written; they follow the write.
  bool stopRequested = false;
  bool closeRequested = false;
  // The next frame waits for the control to render the frame at the current time.
  bool frameWanted = false;
  // The control drew a frame while the writer was encoding the one before it.
  bool drawnWhileWriting = false;
};

// The objects the control calls back: the time source and the frame-rendered sink.
class CReelwrightDoc::Callbacks final : public ComObject<IFrameSink, ITimeSource> {
public:
  explicit Callbacks(CReelwrightDoc* doc) : doc_(doc) {}
  void Detach() { doc_ = nullptr; }
  HResult GetTime(double* t) override {
    if (!t) return hr::E_POINTER;
    if (doc_) doc_->GetTime(*t);
    return hr::S_OK;
  }
  HResult OnViewChange() override { return hr::E_NOTIMPL; }
  HResult OnClose() override { return hr::E_NOTIMPL; }
  HResult OnFrameRendered() override {
    if (doc_) doc_->Tick(false);
    return hr::S_OK;
  }

private:
  ~Callbacks() override = default;
  CReelwrightDoc* doc_;
};

// --- life ----------------------------------------------------------------------------------

CReelwrightDoc::CReelwrightDoc(DocumentHost* host)
    : host_(host ? host : &defaultHost_),
      capture_(settings_, watermark_),
      builtIn_(LoadBuiltInScene),
      callbacks_(new Callbacks(this)) {
  RegKey app(registry::HKEY_CURRENT_USER, kAppKey, false);
  if (!app.IsNull()) settings_.LoadSettings(app);
  if (!settings_.RefusedTimeOrigin.empty())
    AppUI().MessageBox(FormatResString(kStringTimeOriginRefused, settings_.RefusedTimeOrigin.c_str(),
                                       settings_.TimeOriginText().c_str()),
                       UserInterface::Icon::Exclamation, UserInterface::Buttons::Ok);
  for (const MovieSettings::Clamped& c : settings_.ClampToRanges())
    AppUI().MessageBox(FormatResString(kStringSettingClamped, c.name, std::to_string(c.stored).c_str(),
                                       std::to_string(c.low).c_str(), std::to_string(c.high).c_str(),
                                       std::to_string(c.used).c_str()),
                       UserInterface::Icon::Exclamation, UserInterface::Buttons::Ok);
  settings_.UpdateSeriesFrames();
  antialias_.SetForwardCondition([this] { return antialiasPending_ && IsRecording(); });
  FindEditor();
}

CReelwrightDoc::~CReelwrightDoc() {
  // Whatever was written stays a complete movie.
  if (movie_) movie_->writingFrame = false;
  Stop();
  FinishMovie();
  AttachControl(nullptr);
  callbacks_->Detach();
  callbacks_->Release();
  writer_.reset();
}

void CReelwrightDoc::AttachControl(CPavonix* control) {
  if (control == control_) return;
  if (control_) OnSceneUnloaded();
  control_ = control;
}

void CReelwrightDoc::SaveSettingsAndFormats() {
  RegKey app(registry::HKEY_CURRENT_USER, kAppKey, true);
  if (app.IsNull()) return;
  settings_.SaveSettings(app);
  for (auto& format : formats_)
    if (format) format->Save(app);
  if (exportFormat_) {
    RegKey key(app, "Export", true);
    if (!key.IsNull()) exportFormat_->Save(key);
  }
}

void CReelwrightDoc::SetWatermarkImagePath(const std::string& path) {
  settings_.SetWatermarkImagePath(path);
  watermark_.Free();
  if (path.empty() || ReadImageFile(watermark_, path)) return;
  // The path stays stored; there is simply no watermark until a readable image is chosen.
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  AppUI().MessageBox(FormatResString(exists ? kStringImageUnreadable : kStringImageMissing, path.c_str()),
                     UserInterface::Icon::Exclamation, UserInterface::Buttons::Ok);
}

// --- names ---------------------------------------------------------------------------------

bool CReelwrightDoc::IsBuiltInName(const std::string& name) { return name.rfind(kBuiltInPrefix, 0) == 0; }

std::string CReelwrightDoc::BuiltInKey(const std::string& name) {
  std::string key = Trim(name.substr(std::min(name.size(), sizeof kBuiltInPrefix - 1)));
  for (char& c : key) c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

bool CReelwrightDoc::IsInternetName(const std::string& name) {
  net::UrlParts parts;
  net::ParseUrl(name, parts);
  return parts.kind == net::kUrlOtherScheme;
}

CReelwrightDoc::SceneKind CReelwrightDoc::Classify(const std::string& name) {
  if (IsBuiltInName(name)) return BuiltIn;
  if (IsInternetName(name)) return InternetUrl;
  return LocalFile;
}

void CReelwrightDoc::SetPathName(const std::string& name) {
  pathName_ = name;
  switch (Classify(name)) {
    case BuiltIn: title_ = BuiltInKey(name); break;
    case InternetUrl: title_ = name.substr(name.find_last_of('/') + 1); break;
    default: {
      const std::size_t slash = name.find_last_of('/');
      title_ = slash == std::string::npos ? name : name.substr(slash + 1);
    }
  }
}

std::string CReelwrightDoc::MovieTitle() const {
  std::string t = Trim(title_);
  if (t.size() >= 5) {
    std::string ext = t.substr(t.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".wrl" || ext == ".wrz") t.resize(t.size() - 4);
  }
  for (char& c : t)
    if (c == ':' || c == '?' || c == '/' || c == '\\') c = '_';
  return t;
}

std::string CReelwrightDoc::ProposedMoviePath() const {
  std::string folder = settings_.OutputFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + MovieTitle();
}

std::string CReelwrightDoc::ProposedExportName() const {
  char number[16];
  std::snprintf(number, sizeof number, "_%.8u", CapturedFrames());
  return ProposedMoviePath() + number;
}

// --- scenes --------------------------------------------------------------------------------

void CReelwrightDoc::ResetTime() {
  baseTime_ = lastTime_ = accumulatedTime_ = 0;
  baseTimeKnown_ = false;
  if (movie_) movie_->recordedOffset = 0;
  clock_.Reset();
}

void CReelwrightDoc::PrepareScene() {
  SetWatermarkImagePath(settings_.WatermarkImage);
  settings_.PrepareForScene();
  ResetTime();
  sceneKind_ = NoScene;
  frameIndex_ = 0;
  mode_ = Mode::Idle;
  recordArmed_ = playAll_ = paused_ = false;
  // (A movie still open here goes with the old scene; its writer ends the file when
  // the new scene makes another.)
  movie_.reset();
  downloadStatus_.reset();
  if (control_) {
    auto service = control_->Service<ISceneService>(iid::SceneService);
    ComPtr<IResourceLoader> loader;
    if (service && service->GetResourceLoader(loader.put()) == hr::S_OK && loader) {
      void* p = nullptr;
      if (hr::Succeeded(loader->QueryInterface(InterfaceId::DownloadStatus, &p)) && p)
        downloadStatus_ = ComPtr<IDownloadStatus>::Attach(static_cast<IDownloadStatus*>(p));
    }
  }
  if (!exportFormat_) {
    exportFormat_ = CreateMovieFormat(FORMAT_IMAGE_SEQUENCE);
    RegKey app(registry::HKEY_CURRENT_USER, kAppKey, false);
    if (exportFormat_ && !app.IsNull()) {
      RegKey key(app, "Export", false);
      if (!key.IsNull()) exportFormat_->Load(key);
    }
  }
  host_->RefreshViews();
  host_->SetTimePane(cmd_id::PanePosition, 0);
  host_->SetTimePane(cmd_id::PaneDuration, 0);
}

void CReelwrightDoc::SetWelcomeState() {
  OnSceneUnloaded();
  pathName_.clear();
  title_ = LoadResString(kStringSceneNotLoaded);
  Refresh();
}

bool CReelwrightDoc::ShowWelcomeScene() {
  // Reading the welcome scene replaces the control's world without an event, so
  // whatever the document held of the world before goes first.
  OnSceneUnloaded();
  bool shown = false;
  if (control_) {
    const auto scene = FindAppResource("VRML", IDR_WELCOME_SCENE);
    shown = !scene.empty() && control_->LoadSceneFromBytes(scene.data(), scene.size());
  }
  SetWelcomeState();
  return shown;
}

bool CReelwrightDoc::OnNewDocument() {
  pathName_.clear();
  title_.clear();
  PrepareScene();
  if (control_) control_->SetSceneUrl(" ");
  return true;
}

bool CReelwrightDoc::LoadBuiltIn(const std::string& name) {
  std::string bytes;
  if (!control_ || !builtIn_ || !builtIn_(BuiltInKey(name), bytes)) return false;
  if (!control_->LoadSceneFromBytes(bytes.data(), bytes.size())) return false;
  // The control fires no event for a scene read from bytes.
  OnSceneUnloaded();
  OnSceneLoaded(name);
  return true;
}

bool CReelwrightDoc::OnOpenDocument(const std::string& requested) {
  Stop();
  const SceneKind kind = Classify(requested);
  const std::string name = kind == LocalFile ? AbsoluteScenePath(requested) : requested;
  if (kind == InternetUrl) host_->SetLoadAnimation(kBitmapLoadUrl, 14);
  else host_->SetLoadAnimation(kBitmapLoadFile, 15);
  if (kind == BuiltIn) {
    PrepareScene();
    SetPathName(name);
    return LoadBuiltIn(name);
  }
  if (kind == LocalFile) {
    // Only a regular file that may be read: opening a FIFO or a device would wait
    // forever or never end.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(name.c_str(), R_OK) != 0) return false;
  }
  PrepareScene();
  SetPathName(name);
  if (!control_) return false;
  control_->SetSceneUrl(name);
  return true;
}

void CReelwrightDoc::OnCloseDocument() {
  Stop();
  OnSceneUnloaded();
}

void CReelwrightDoc::OnSceneLoaded(const std::string& url) {
  if (!control_) return;
  browser_ = control_->GetBrowser();
  if (!browser_) return;
  bool registered = false;
  if (hr::Succeeded(browser_->SetTimeSource(callbacks_))) {
    timeSourceSet_ = true;
    renderTarget_ = control_->Service<IRenderTarget>(iid::RenderTarget);
    events_ = control_->Service<IEventSource>(iid::EventSource);
    if (renderTarget_ && events_ && hr::Succeeded(events_->Advise(iid::FrameSink, static_cast<IFrameSink*>(callbacks_)))) {
      sinkAdvised_ = true;
      registered = true;
    }
  }
  capture_.SetRenderTarget(renderTarget_.get());
  if (registered) {
    sceneKind_ = Classify(url);
    if (sceneKind_ != BuiltIn) host_->AddToRecentFiles(url);
    if (movie_) movie_->capturedFrames = 0;
    CheckSceneFile(true);
    RecreateWriter();
  }
  sceneService_ = control_->Service<ISceneService>(iid::SceneService);
  view_ = control_->Service<IRenderView>(iid::RenderView);
  renderHook_ = control_->Query<IRenderHook>(iid::RenderHook);
  world_.reset();
  if (sceneService_) sceneService_->GetWorld(world_.put());
  antialias_.Attach(world_.get(), view_.get(), sceneService_.get(), renderHook_.get());
  Refresh();
}

void CReelwrightDoc::OnSceneUnloaded() {
  Stop();
  sceneKind_ = NoScene;
  if (events_ && sinkAdvised_) events_->Unadvise(iid::FrameSink, static_cast<IFrameSink*>(callbacks_));
  if (browser_ && timeSourceSet_) browser_->SetTimeSource(nullptr);
  sinkAdvised_ = timeSourceSet_ = false;
  baseTime_ = lastTime_ = 0;
  baseTimeKnown_ = false;
  ReleaseControlInterfaces();
}

bool CReelwrightDoc::OnWorldReplaced(const std::string& newWorld) {
  const bool recording = IsRecording() && movie_;
  const std::uint32_t captured = CapturedFrames();
  const std::uint32_t wanted = settings_.SeriesFrames();
  // The movie is finished whole with the frames it has.
  OnSceneUnloaded();
  if (!recording) return false;
  // Once finished, the writer knows what the file holds (frames still queued for a
  // writer thread when the world went are written by then, or failed).
  const std::uint32_t written = writer_ && !movie_ ? writer_->GetFrameCount() : captured;
  const std::string shown = newWorld.empty() ? std::string("(no scene)") : newWorld;
  AppUI().MessageBox(FormatResString(kStringWorldReplaced, shown.c_str(), static_cast<unsigned>(written),
                                     static_cast<unsigned>(wanted)),
                     UserInterface::Icon::Exclamation, UserInterface::Buttons::Ok);
  return true;
}

void CReelwrightDoc::ReleaseControlInterfaces() {
  if (movie_) movie_->drawnWhileWriting = false;
  antialias_.Detach();
  antialiasPending_ = false;
  capture_.SetRenderTarget(nullptr);
  browser_.reset();
  renderTarget_.reset();
  events_.reset();
  sceneService_.reset();
  world_.reset();
  view_.reset();
  renderHook_.reset();
}

void CReelwrightDoc::CheckSceneFile(bool silent) {
  if (sceneKind_ != LocalFile) return;
  bool ok = false;
  const std::int64_t t = FileTime(pathName_, &ok);
  if (!ok || t == sceneFileTime_) return;
  sceneFileTime_ = t;
  if (!silent && host_->AskReload(pathName_ + "\n\n" + LoadResString(kStringReload))) Reset();
}

bool CReelwrightDoc::CanCloseFrame(bool confirmed) {
  if (movie_ && !confirmed &&
      AppUI().MessageBox(LoadResString(kStringStopRecording), UserInterface::Icon::Question,
                         UserInterface::Buttons::OkCancel) != UserInterface::Answer::Ok)
    return false;
  if (IsWritingFrame()) {
    movie_->stopRequested = movie_->closeRequested = true;
    return false;
  }
  return true;
}

void CReelwrightDoc::OnViewClick() {
  if (settings_.SynchroStart && paused_ && IsRecording()) {
    SetPaused(!paused_);
    return;
  }
  if (sceneKind_ == NoScene && control_) {
    auto browser = control_->GetBrowser();
    ComPtr<ICurrentObject> object;
    if (browser && browser->GetCurrentObject(object.put()) == hr::S_OK && object) object->Activate();
  }
}

void CReelwrightDoc::Reset() {
  Stop();
  if (!pathName_.empty()) OnOpenDocument(pathName_);
}

// --- play and record ------------------------------------------------------------------------

bool CReelwrightDoc::IsDownloading() const {
  int count = 0;
  return downloadStatus_ && downloadStatus_->IsBusy(&count) == hr::S_OK && count > 0;
}

bool CReelwrightDoc::IsWritingFrame() const { return movie_ && movie_->writingFrame; }
bool CReelwrightDoc::IsStopRequested() const { return movie_ && movie_->stopRequested; }
bool CReelwrightDoc::IsCloseRequested() const { return movie_ && movie_->closeRequested; }
std::uint32_t CReelwrightDoc::CapturedFrames() const { return movie_ ? movie_->capturedFrames : 0; }

bool CReelwrightDoc::IsPauseMarked() const {
  return paused_ || (IsRecording() && !settings_.DontPauseRec && IsDownloading());
}

bool CReelwrightDoc::CanReset() const {
  return sceneKind_ != NoScene && !IsPlaying() && (RecordedOffset() != 0 || accumulatedTime_ > 0);
}
bool CReelwrightDoc::CanRecord() const { return sceneKind_ != NoScene && writer_ != nullptr; }
bool CReelwrightDoc::CanGoToTime() const { return sceneKind_ != NoScene && (!IsPlaying() || paused_); }

bool CReelwrightDoc::NeedsIdle() const { return mode_ != Mode::Idle || antialiasPending_ || IsDownloading(); }

void CReelwrightDoc::Refresh() { host_->UpdateCommandStates(); }

void CReelwrightDoc::OnIdleTick() {
  // An idle pass that runs inside a write (a compressor letting events through, the
  // desktop's idle pump among them) leaves everything to the pass after it: the
  // antialias passes of the frame being written would be drawn again, and ending the
  // pending state there would let the time move before the write is done.
  if (IsWritingFrame()) return;
  if (antialiasPending_) {
    if (IsRecording()) {
      RunAntialiasPasses();
      Tick(true);
      // The control asks for the time again only on its next poll; the next frame is
      // asked for on the next idle pass instead.
      if (mode_ == Mode::Recording && movie_) movie_->frameWanted = true;
    }
    SetAntialiasPending(false);
    return;
  }
  // (While paused the frame is kept: the time does not move until play resumes.)
  if (movie_ && movie_->drawnWhileWriting && !timeFrozen_ && !paused_) {
    movie_->drawnWhileWriting = false;
    // With antialiasing the time stood still during the write, so that frame showed
    // the frame just written; the next one comes as for any other frame.
    if (!settings_.Antialiasing) {
      if (mode_ == Mode::Recording) ++framesTakenAfterWrite_;
      TickStep(false);
      return;
    }
  }
  // The control renders only when the time it is given moves; a recording that is
  // (re)started, resumed or held up by downloads waits for the frame at the current
  // time, so it is asked for here.
  if (mode_ == Mode::Recording && movie_ && movie_->frameWanted && control_ && !paused_ && !timeFrozen_ &&
      (settings_.DontPauseRec || !IsDownloading())) {
    movie_->frameWanted = false;
    control_->Refresh();
  }
}

void CReelwrightDoc::Tick(bool fromIdle) {
  if (!fromIdle) ++framesRendered_;
  if (timeFrozen_) return;
  // A writer that lets events through while it encodes on this thread must not be
  // handed the next frame from inside its WriteFrame. The control drew that frame at the next frame's
  // time (the frame count moved before the write), so the idle pass takes it as it
  // stands instead of having it drawn a second time.
  if (IsWritingFrame()) {
    movie_->drawnWhileWriting = true;
    return;
  }
  // Any frame drawn now replaces one kept from a write.
  if (movie_) movie_->drawnWhileWriting = false;
  TickStep(fromIdle);
}

void CReelwrightDoc::TickStep(bool fromIdle) {
  if (mode_ == Mode::Seeking) {
    UpdateStatusPanes();
    return;
  }
  if (IsPlaying() && !paused_) {
    if (!settings_.DontPauseRec && mode_ == Mode::Recording && IsDownloading()) {
      movie_->frameWanted = true;
    } else {
      bool capture = false;
      if (mode_ == Mode::Recording) {
        movie_->frameWanted = false;
        if (settings_.Antialiasing && !fromIdle) SetAntialiasPending(true);
        else capture = true;
      }
      if (capture) {
        ++movie_->capturedFrames;
        ++frameIndex_;
        movie_->recordedOffset = static_cast<double>(movie_->capturedFrames) / settings_.FrameRate;
        FrameFormat format;
        void* bits = nullptr;
        const unsigned flags = settings_.CaptureCursor ? CAPTURE_CURSOR : 0;
        bool written = false;
        if (writer_ && capture_.CaptureFrame(format, &bits, 0, flags) && format == writer_->GetFrameFormat() &&
            movie_) {
          movie_->writingFrame = true;
          written = writer_->PutFrame(bits, format.ImageSize());
          // What ran inside the write (a compressor lets events through) may have let
          // the movie go, so it is looked at again.
          if (movie_) movie_->writingFrame = false;
        }
        if (!written) {
          if (mode_ == Mode::Recording) mode_ = Mode::Playing;
          recordingFailed_ = true;
        }
      }
      if (playAll_) UpdateStatusPanes();
      else if (mode_ == Mode::Recording && frameIndex_ < settings_.SeriesFrames()) UpdateStatusPanes();
      else if (clock_.IsRunning()) UpdateStatusPanes();
      else Stop();
    }
  }
  const bool close = movie_ && std::exchange(movie_->closeRequested, false);
  if (movie_ && movie_->stopRequested) Stop();
  if (close) host_->PostClose();
}

bool CReelwrightDoc::StartPlay(bool all) {
  if (sceneKind_ == NoScene) return false;
  const bool recording = IsRecording();
  if (IsPlaying()) {
    host_->ShowProgress(!all);
    if (!all) host_->SetProgress(MulDiv(frameIndex_ + 1, 100, settings_.SeriesFrames()));
    playAll_ = all;
    if (!recording) RestartClock(all);
  }
  if (recording) {
    if (!OpenMovie()) return false;
    paused_ = settings_.SynchroStart != 0;
    movie_->frameWanted = true;
  } else {
    RestartClock(all);
  }
  frameIndex_ = 0;
  mode_ = recording ? Mode::Recording : Mode::Playing;
  recordArmed_ = false;
  playAll_ = all;
  host_->ShowProgress(!all);
  Refresh();
  UpdateStatusText();
  return true;
}

void CReelwrightDoc::Stop() {
  if (!IsPlaying()) return;
  if (IsWritingFrame()) {
    movie_->stopRequested = true;
    return;
  }
  mode_ = Mode::Idle;
  recordArmed_ = paused_ = playAll_ = false;
  if (movie_) movie_->stopRequested = movie_->frameWanted = movie_->drawnWhileWriting = false;
  SetAntialiasPending(false);
  FoldClock();
  UpdateStatusText();
  host_->ShowProgress(false);
  host_->SetTimePane(cmd_id::PanePosition, CurrentTime());
  FinishMovie();
  Refresh();
}

bool CReelwrightDoc::SetPaused(bool paused) {
  const bool previous = paused_;
  paused_ = paused;
  clock_.SetPaused(paused);
  if (!paused && mode_ == Mode::Recording) movie_->frameWanted = true;
  Refresh();
  UpdateStatusText();
  return previous;
}

void CReelwrightDoc::ToggleRecord() {
  if (!IsPlaying()) {
    recordArmed_ = !recordArmed_;
  } else if (mode_ == Mode::Recording) {
    mode_ = Mode::Playing;
  } else {
    host_->CheckToolbarButton(cmd_id::Record, true);
    const bool wasPaused = SetPaused(true);
    if (!wasPaused) host_->CheckToolbarButton(cmd_id::Pause, true);
    UpdateStatusText();
    const bool opened = OpenMovie();
    if (opened) mode_ = Mode::Recording;
    if (!(settings_.SynchroStart && opened)) {
      SetPaused(wasPaused);
      if (!wasPaused) host_->CheckToolbarButton(cmd_id::Pause, false);
      UpdateStatusText();
    }
    host_->CheckToolbarButton(cmd_id::Record, false);
    if (mode_ == Mode::Recording) movie_->frameWanted = true;
  }
  if (IsPlaying()) {
    if (mode_ == Mode::Recording) FoldClock();
    else RestartClock(playAll_);
  }
  host_->RefreshViews();
  Refresh();
}

bool CReelwrightDoc::OpenMovie() {
  if (movie_) return true;
  if (!writer_ || !view_ || !control_) return false;
  std::string path = ProposedMoviePath();
  bool openWhenFinished = settings_.OpenWhenFinished != 0;
  if (!writer_->ChooseOutputFile(path, &movieInfo_, &openWhenFinished)) return false;
  settings_.OpenWhenFinished = openWhenFinished ? 1 : 0;

  auto movie = std::make_unique<Recording>();
  view_->GetFlags(&movie->savedViewFlags);
  if (settings_.Antialiasing && !(movie->savedViewFlags & kViewAccumulate)) {
    view_->SetFlags(kViewAccumulate, kViewAccumulate);
    movie->accumulateSetByMovie = true;
  }
  // A movie's frames are drawn as fast as they come; the user's pacing returns after.
  movie->savedPacing = control_->GetFramePacing();
  control_->SetFramePacing(0);

  const unsigned depth = ChooseFrameDepth(writer_->GetCapabilities(), 0);
  capture_.SetMovieDepth(depth);
  FrameFormat format;
  // A scene read from bytes (a built-in scene) shows no frame until the control's
  // next turn; the frame size comes from a drawn frame, so one is drawn now. The
  // document is not capturing yet, so the tick this frame causes takes nothing.
  if (!capture_.GetFrameSize(format, depth)) control_->Refresh();
  if (capture_.GetFrameSize(format, depth) && writer_->Open(format, path, &movieInfo_)) {
    movie_ = std::move(movie);
    recordingFailed_ = false;
    Refresh();
    return true;
  }
  if (movie->accumulateSetByMovie) view_->SetFlags(kViewAccumulate, 0);
  control_->SetFramePacing(movie->savedPacing);
  ReleaseCaptureBuffer();
  recordingFailed_ = true;
  return false;
}

void CReelwrightDoc::FinishMovie() {
  if (!movie_) return;
  // The recorded time joins the scene's time before the movie goes.
  accumulatedTime_ += movie_->recordedOffset;
  const bool resetAccumulate = movie_->accumulateSetByMovie;
  if (control_) control_->SetFramePacing(movie_->savedPacing);
  movie_.reset();
  // A play that goes on records nothing more.
  if (mode_ == Mode::Recording) mode_ = Mode::Playing;
  host_->ShowProgress(false);
  host_->SetTimePane(cmd_id::PaneDuration, 0);
  host_->SetTimePane(cmd_id::PanePosition, CurrentTime());
  const std::string file = writer_ ? writer_->GetFileName() : std::string();
  if (writer_) {
    writer_->Close();
    // A movie whose end could not be written is a failed recording.
    if (writer_->CloseFailed()) recordingFailed_ = true;
  }
  lastMovieFile_ = file;
  if (resetAccumulate && view_) view_->SetFlags(kViewAccumulate, 0);
  if (settings_.OpenWhenFinished && !file.empty()) host_->OpenWithShell(file);
}

void CReelwrightDoc::RecreateWriter() {
  writer_.reset();
  MovieFormat* format = GetFormat(settings_.Format, false);
  if (!format) return;
  WriterParams params;
  params.FrameRate = std::max<std::uint32_t>(settings_.FrameRate, 1);
  params.EnableKeyframes = settings_.EnableKeyframes;
  params.KeyframeRate = settings_.KeyframeRate;
  params.Quality = settings_.Quality;
  params.FirstFrame = part_.FirstFrame;
  params.PartTag = part_.PartTag;
  params.Folder = part_.Folder;
  writer_ = format->CreateWriter(params);
  // Frame n+1 is drawn while frame n is encoded: every writer that can takes its
  // frames on a writer thread (or a pool of its own, for image sequences) behind a
  // short queue; the control, the capture and the scene time stay on this thread,
  // so frame n still shows the scene at start + n / rate. A failed frame stops the
  // recording at the next frame handed over (the ones queued after it are
  // dropped), Stop and the end of the series finish the file with every frame
  // handed over (Close waits for the queue), and the writer's count is what the
  // file holds.
  if (writer_) writer_->SetWorkerThreads(std::thread::hardware_concurrency());
}

void CReelwrightDoc::SetMoviePart(std::uint32_t firstFrame, std::string tag, std::string folder) {
  part_.FirstFrame = firstFrame;
  part_.PartTag = std::move(tag);
  part_.Folder = std::move(folder);
}

MovieFormat* CReelwrightDoc::GetFormat(FormatIndex index, bool existingOnly) {
  if (index >= FORMAT_COUNT) return nullptr;
  if (formats_[index] || existingOnly) return formats_[index].get();
  MovieFormatPtr format = CreateMovieFormat(index);
  if (!format) return nullptr;
  RegKey app(registry::HKEY_CURRENT_USER, kAppKey, false);
  if (!app.IsNull()) format->Load(app);
  formats_[index] = std::move(format);
  return formats_[index].get();
}

// --- capture -----------------------------------------------------------------------------------

bool CReelwrightDoc::CaptureFrame(FrameFormat& out, void** bits, unsigned depth, unsigned flags) {
  return capture_.CaptureFrame(out, bits, depth, flags);
}

void CReelwrightDoc::SetAntialiasPending(bool on) {
  antialiasPending_ = on;
  antialias_.SetPending(on, settings_.AntialiasAlways != 0);
}

void CReelwrightDoc::RunAntialiasPasses() {
  if (!control_) return;
  antialias_.Run(settings_.AntialiasingSequence, control_->GetBackColor(), control_->GetHeadlight(),
                 [this](bool frozen) { timeFrozen_ = frozen; });
}

bool CReelwrightDoc::ExportImage(ImageEncoder& encoder, const std::string& path) {
  if (settings_.Antialiasing) RunAntialiasPasses();
  const unsigned movieDepth = capture_.GetMovieDepth();
  const unsigned depth = ChooseFrameDepth(encoder.GetCapabilities(), movieDepth);
  // Inside a write (a compressor letting events through) the movie's kept buffer is
  // the writer's input: the exported frame then goes into a buffer of its own.
  const bool writing = IsWritingFrame();
  if (writing) capture_.SetMovieDepth(0);
  FrameFormat format;
  void* bits = nullptr;
  const bool captured = capture_.CaptureFrame(format, &bits, depth, 0);
  if (writing) capture_.SetMovieDepth(movieDepth);
  if (!captured) return false;
  const bool ok = encoder.WriteImage(format, bits, path);
  capture_.ReleaseFrameBits(bits);
  return ok;
}

// --- commands ----------------------------------------------------------------------------------

void CReelwrightDoc::OnToggleWatermark() {
  settings_.SetWatermarkEnabled(!settings_.IsWatermarkEnabled());
  host_->RefreshWatermark();
  Refresh();
}

bool CReelwrightDoc::CanExportImage() const { return sceneKind_ != NoScene && exportFormat_ != nullptr; }

bool CReelwrightDoc::OnExportImage() {
  if (!CanExportImage()) return false;
  // A running play is held while the file is chosen: no frame is captured and Pause
  // shows pressed. The clock goes on (only the flag is set), as for a download.
  const bool hold = IsPlaying() && !paused_;
  if (hold) {
    host_->CheckToolbarButton(cmd_id::Pause, true);
    paused_ = true;
    Refresh();
  }
  bool written = false;
  std::string path = ProposedExportName();
  if (AppExportImageChooser().ChooseExportFile(path, *exportFormat_)) {
    host_->SetWaitCursor(true);
    host_->RepaintNow();
    if (FormatOptions* entry = exportFormat_->GetCurrent()) {
      if (EncoderHandle handle = entry->AcquireEncoder()) {
        written = ExportImage(*static_cast<ImageEncoder*>(handle), path);
        entry->ReleaseEncoder(handle);
      }
    }
    host_->SetWaitCursor(false);
  }
  if (hold) {
    paused_ = false;
    host_->CheckToolbarButton(cmd_id::Pause, false);
    // A frame the control drew meanwhile was not taken, and at frame time the
    // control draws again only when asked.
    if (mode_ == Mode::Recording && movie_) movie_->frameWanted = true;
    Refresh();
  }
  return written;
}

void CReelwrightDoc::FindEditor() {
  editorPath_.clear();
  std::string text, classId, server;
  if (!ClassesDefaultValue(std::string(kEditorProgId) + "\\CLSID", text) || !NormalizeClassId(text, classId))
    return;
  if (!ClassesDefaultValue("CLSID\\" + classId + "\\LocalServer32", server) || server.empty()) return;
  // Only a plain path of a file that is there counts (a value with quotes or
  // arguments names no file).
  struct stat st {};
  if (::stat(server.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  editorPath_ = server;
}

bool CReelwrightDoc::CanEditWithEditor() const {
  return sceneKind_ == LocalFile && !IsPlaying() && !editorPath_.empty();
}

bool CReelwrightDoc::OnEditWithEditor() {
  if (!CanEditWithEditor()) return false;
  // The scene's path is the editor's one argument, passed as it is: no shell reads
  // it, so blanks, quotes and other characters in it stay part of the name.
  return QProcess::startDetached(QString::fromStdString(editorPath_), {QString::fromStdString(pathName_)});
}

// --- time ------------------------------------------------------------------------------------------

double CReelwrightDoc::CurrentTime() const { return clock_.Elapsed() + accumulatedTime_ + RecordedOffset(); }

double CReelwrightDoc::RecordedOffset() const { return movie_ ? movie_->recordedOffset : 0; }

void CReelwrightDoc::GetTime(double& t) {
  if (!baseTimeKnown_) {
    // The scene's first frame: its time is the origin of the settings, the same every
    // run, unless they ask for the control's own (wall-clock) proposal.
    if (!settings_.TimeOriginNow) t = settings_.TimeOrigin;
    baseTime_ = lastTime_ = t;
    baseTimeKnown_ = true;
    return;
  }
  if (timeFrozen_ || antialiasPending_) {
    t = lastTime_;
    return;
  }
  double answer = 0;
  if (clock_.Query(answer)) {
    t = answer;
    if (mode_ == Mode::Seeking && seek_) {
      const double length = clock_.Length();
      seek_->SeekProgress(CurrentTime(), length > 0 ? clock_.Elapsed() / length : 0);
    }
  } else {
    if (mode_ == Mode::Seeking) {
      accumulatedTime_ += clock_.Stop();
      mode_ = Mode::Idle;
      SeekObserver* observer = std::exchange(seek_, nullptr);
      if (observer) observer->SeekFinished();
      UpdateStatusText();
    }
    // A run that ended by itself keeps its time until Stop folds it in.
    t = baseTime_ + CurrentTime();
  }
  lastTime_ = t;
}

void CReelwrightDoc::RestartClock(bool all) {
  const double length = all ? 0.0 : static_cast<double>(settings_.SeriesFrames()) / settings_.FrameRate;
  // The time of the run so far joins the accumulated time before the new run starts
  // from there, so switching modes never moves the scene back.
  accumulatedTime_ += clock_.Stop();
  clock_.Start(baseTime_ + RecordedOffset() + accumulatedTime_, length, 0);
  clock_.SetPaused(paused_);
}

void CReelwrightDoc::FoldClock() { accumulatedTime_ += clock_.Stop(); }

bool CReelwrightDoc::Seek(double target, double step, SeekObserver* observer) {
  // Inside a write Stop would only be noted for later, and a seek must not run beside
  // a play that still goes on.
  if (CurrentTime() >= target || IsWritingFrame()) return false;
  Stop();
  if (step <= 0) step = 1.0 / settings_.FrameRate;
  const double current = CurrentTime();
  accumulatedTime_ += clock_.Start(baseTime_ + current, target - current, step);
  clock_.SetPaused(false);
  seek_ = observer;
  mode_ = Mode::Seeking;
  recordArmed_ = false;
  UpdateStatusText();
  if (observer) observer->SeekStarted();
  return true;
}

bool CReelwrightDoc::CancelSeek() {
  if (mode_ != Mode::Seeking) return false;
  FoldClock();
  mode_ = Mode::Idle;
  SeekObserver* observer = std::exchange(seek_, nullptr);
  if (observer) observer->SeekFinished();
  UpdateStatusText();
  return true;
}

// --- status --------------------------------------------------------------------------------------

unsigned CReelwrightDoc::StatusMessage() const {
  switch (mode_) {
    case Mode::Idle: return kStringReady;
    case Mode::Seeking: return kStringSeeking;
    case Mode::Playing: return paused_ ? kStringPaused : kStringPlaying;
    case Mode::Recording: return paused_ ? kStringPaused : kStringRecording;
  }
  return kStringReady;
}

void CReelwrightDoc::UpdateStatusText() { host_->SetIdleMessage(StatusMessage()); }

void CReelwrightDoc::UpdateStatusPanes() {
  if (IsPlaying() && !paused_) {
    if (!playAll_) {
      int percent = 0;
      if (mode_ == Mode::Recording) {
        percent = MulDiv(frameIndex_ + 1, 100, settings_.SeriesFrames());
      } else if (clock_.Length() > 0) {
        percent = static_cast<int>(std::lround(clock_.Elapsed() / clock_.Length() * 100.0));
      }
      host_->SetProgress(percent);
    }
    if (mode_ == Mode::Recording) host_->SetTimePane(cmd_id::PaneDuration, RecordedOffset());
  }
  host_->SetTimePane(cmd_id::PanePosition, CurrentTime());
}
