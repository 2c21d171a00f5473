// Running the command line: a control without a window, the program's document over
// it, and an event loop that gives the loader and the document their idle turns.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "app/cli/clidefaults.h"
#include "app/cli/clitexts.h"
#include "app/cli/commandline.h"
#include "host/control/controlregistration.h"
#include "app/base/downloadlimits.h"
#include "output/imageseq/exportimagechooser.h"
#include "output/ffmovie/ffmovie.h"
#include "host/control/framecounter.h"
#include "output/formattable.h"
#include "output/imageseq/imagesequenceformat.h"
#include "output/moviesavechooser.h"
#include "output/movieformats.h"
#include "app/cli/moviepart.h"
#include "host/control/pavonix.h"
#include "quicktime/QTMLClient.h"
#include "output/quicktime/quicktimeformat.h"
#include "app/base/regkey.h"
#include "app/doc/reelwrightdoc.h"
#include "stringtable.h"
#include "app/base/userinterface.h"
#include "host/loader/resourceloader.h"

#ifndef REELWRIGHT_VERSION_MAJOR
#define REELWRIGHT_VERSION_MAJOR 1
#define REELWRIGHT_VERSION_MINOR 0
#define REELWRIGHT_VERSION_PATCH 0
#endif

using namespace pavonix;

namespace {

constexpr unsigned kStringAppName = 57344;
constexpr unsigned kStringVersion = 141;
constexpr unsigned kStringControlMissing = 21061;

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};  // the last signal that stopped the run

std::atomic<bool> g_fileSizeLimit{false};

extern "C" void OnInterrupt(int signal) {
  if (signal == SIGXFSZ) {
    // The write that went past the limit fails (EFBIG) and the writer reports it;
    // the movie is finished with what it holds, as on a full disk.
    g_fileSizeLimit = true;
    return;
  }
  g_signal = signal;
  g_interrupted = true;
}

// Ctrl-C, a terminal that goes away and a kill finish the movie with the frames
// written so far. With SIGXFSZ caught, a write past the file size limit fails (EFBIG)
// instead of killing the process, and the writer's failure ends the run.
void InstallInterruptHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) sigaction(signal, &sa, nullptr);
}

std::string SignalText(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP (the terminal went away)";
    case SIGTERM: return "SIGTERM";
    default: return "SIGINT";
  }
}

// One recording at a time writes a movie file: the lock is a hidden file beside it
// (".NAME.lock"), held with flock for the run and removed at its end. A lock left by
// a killed run holds no flock and is taken over.
class OutputLock {
public:
  OutputLock() = default;
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  ~OutputLock() { Release(); }

  // False only when another process holds the lock of path.
  bool Take(const std::string& path) {
    Release();
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name_ = folder + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".lock";
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int fd = ::open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return true;  // a folder that cannot be written: the writer says so
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        return e != EWOULDBLOCK;
      }
      // The holder before us may have removed the file between our open and flock.
      struct stat held {}, now {};
      if (::fstat(fd, &held) == 0 && ::stat(name_.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
          held.st_ino == now.st_ino) {
        fd_ = fd;
        return true;
      }
      ::close(fd);
    }
    return true;
  }
  void Release() {
    if (fd_ < 0) return;
    ::unlink(name_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

private:
  std::string name_;
  int fd_ = -1;
};

// A fatal error: the run stops with a status other than 0.
void Error(const std::string& text) { std::fprintf(stderr, "reelwright: error: %s\n", text.c_str()); }
// Something the run goes on past.
void Warning(const std::string& text) { std::fprintf(stderr, "reelwright: warning: %s\n", text.c_str()); }
// What the run decided on its own, so nothing happens unsaid.
void Note(const std::string& text) { std::fprintf(stderr, "reelwright: %s\n", text.c_str()); }

constexpr unsigned kStringMovieError = 167;  // "An error occured while making the movie.\n"

// The document's message boxes on the command line. A writer's failure stops the
// recording, and a message shown while `fatal` is set stops the run: both are errors
// here, whatever icon the desktop gives them; questions take their default answer.
class CliUserInterface final : public UserInterface {
public:
  bool fatal = false;
  Answer MessageBox(const std::string& text, Icon icon, Buttons buttons) override {
    const bool error = icon == Icon::Error ||
                       (icon == Icon::Exclamation && (fatal || text.rfind(LoadResString(kStringMovieError), 0) == 0));
    if (error) Error(text);
    else if (icon == Icon::Exclamation) Warning(text);
    else Note(text);
    return buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel ? Answer::Yes : Answer::Ok;
  }
};

// The movie file named by --output; without it the writer's own proposal.
class OutputChooser final : public MovieSaveChooser {
public:
  OutputChooser(MovieSaveChooser& fallback, std::string output)
      : fallback_(fallback), output_(std::move(output)) {}
  bool ChooseMovieFile(std::string& path, unsigned filterId, MovieInfo* info, bool& openWhenFinished) override {
    openWhenFinished = false;
    if (output_.empty()) {
      if (!fallback_.ChooseMovieFile(path, filterId, info, openWhenFinished)) return false;
      Remember(path);
      return !busy_;
    }
    std::string chosen = output_;
    const std::size_t slash = chosen.find_last_of('/');
    // The folder named with the file is made when it is missing (a failure shows when
    // the writer creates the file).
    if (slash != std::string::npos && slash > 0) EnsureFolder(chosen.substr(0, slash));
    const std::size_t dot = chosen.find_last_of('.');
    // A name without an extension gets the filter's, as the proposal would.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
      if (!fallback_.ChooseMovieFile(chosen, filterId, info, openWhenFinished)) return false;
      openWhenFinished = false;
    }
    path = chosen;
    Remember(path);
    return !busy_;
  }
  // The path chosen last is being written by another recording.
  bool Busy() const { return busy_; }
  const std::string& Chosen() const { return chosen_; }

  // What stood at the movie's path before the writer made its file (writers that
  // replace a file give it a new identity; one that writes into it keeps it).
  struct Before {
    bool existed = false;
    dev_t device = 0;
    ino_t inode = 0;
  };
  const Before& Previous() const { return before_; }

private:
  void Remember(const std::string& path) {
    chosen_ = path;
    busy_ = !lock_.Take(path);
    struct stat st {};
    before_ = Before{};
    if (::lstat(path.c_str(), &st) == 0) before_ = Before{true, st.st_dev, st.st_ino};
  }

  MovieSaveChooser& fallback_;
  std::string output_;
  Before before_;
  OutputLock lock_;
  bool busy_ = false;
  std::string chosen_;
};

// The image file named by --output, its type taken from the extension (.png, .bmp,
// anything else JPEG): that type becomes the export format's current one for the run.
class ExportOutputChooser final : public ExportImageChooser {
public:
  explicit ExportOutputChooser(std::string output) : output_(std::move(output)) {}
  bool ChooseExportFile(std::string& path, MovieFormat& exportFormat) override {
    std::string ext = output_.substr(output_.find_last_of('.') + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto type = ext == "png"   ? ImageSequenceOptions::Type::Png
                      : ext == "bmp" ? ImageSequenceOptions::Type::Bmp
                                     : ImageSequenceOptions::Type::Jpeg;
    for (std::size_t i = 0; i < exportFormat.GetCount(); ++i) {
      FormatOptions* entry = exportFormat.GetAt(static_cast<std::ptrdiff_t>(i));
      auto* image = dynamic_cast<ImageSequenceOptions*>(entry);
      if (image && image->GetType() == type) {
        exportFormat.SetCurrent(entry);
        path = output_;
        return true;
      }
    }
    return false;
  }

private:
  std::string output_;
};

// What the document shows: the progress line on a terminal, the control kept at the
// frame size.
class CliHost final : public DocumentHost {
public:
  CPavonix* control = nullptr;
  CReelwrightDoc* doc = nullptr;
  bool progress = false;
  unsigned shown = ~0u;
  void RefreshViews() override {
    if (control && control->Control() && doc)
      control->Control()->SetExtent(static_cast<int>(doc->Settings().Width), static_cast<int>(doc->Settings().Height));
  }
  void ShowFrame() {
    if (!progress || !doc || !doc->IsMovieOpen() || doc->CapturedFrames() == shown) return;
    shown = doc->CapturedFrames();
    // The progress line rewrites itself in place.
    std::fputs(('\r' + FormatCliText(clitext::Progress, shown, doc->SeriesFrames())).c_str(), stderr);
    std::fflush(stderr);
  }
  void EndLine() {
    if (progress && shown != ~0u) std::fputs("\n", stderr);
    shown = ~0u;
  }
};

class Session {
public:
  explicit Session(const CliOptions& options) : options_(options) {}
  ~Session() {
    SetAppUI(nullptr);
    doc_.reset();
    control_.Destroy();
    if (loader_) {
      loader_->Shutdown();
      loader_->Release();
    }
  }

  int Run();

private:
  // The seek of --start/--time, with its progress line on a terminal.
  class SeekProgressLine final : public SeekObserver {
  public:
    SeekProgressLine(bool shown, double target) : shown_(shown), target_(target) {}
    void SeekStarted() override {}
    void SeekProgress(double time, double) override {
      // A tenth of a second's steps at most, so the line does not cost the seek.
      if (!shown_ || (lastShown_ >= 0 && time - lastShown_ < 0.1 && time < target_)) return;
      lastShown_ = time;
      std::fputs(('\r' + FormatCliText(clitext::Seeking, time, target_)).c_str(), stderr);
      std::fflush(stderr);
    }
    void SeekFinished() override {
      if (shown_ && lastShown_ >= 0) std::fputs("\n", stderr);
      lastShown_ = -1;
    }

  private:
    bool shown_;
    double target_;
    double lastShown_ = -1;
  };

  bool Start();
  void ApplyOptions();
  // Runs the loop until done() holds, the timeout (seconds, 0 none) passes or an
  // interrupt arrives; true when done() held.
  bool Pump(const std::function<bool()>& done, double timeout);
  int LoadScene();
  // Has the control draw a frame and waits for it; false on a time-out or interrupt.
  bool NewFrame();
  // Seeks forward to `target` seconds of scene time; false when interrupted.
  bool SeekTo(double target);
  // Waits until the scene's pending resources have arrived (or failed, within the
  // loader's time limits) and the control has drawn the frame with them; false when
  // interrupted.
  bool WaitForResources();
  bool SelectCodec();
  // --range: checks the range against the movie, tells the writer which part it
  // writes and takes the scene to the range's first frame.
  int PrepareRange();
  int Record();
  int Export();
  void ReportConsole(bool everything);

  const CliOptions& options_;
  CliHost host_;
  CliUserInterface ui_;
  CPavonix control_;
  ResourceLoader* loader_ = nullptr;
  std::unique_ptr<CReelwrightDoc> doc_;
  std::string sceneName_;
  bool loaded_ = false;
  bool failed_ = false;
  bool loaderWoken_ = false;  // a request was queued since the last turn
  bool defaultLength_ = false;  // no --frames or --seconds: the command line's default
  bool codecUnknown_ = false;   // --codec names no entry of the format
  bool optionRefused_ = false;  // another option asks for what the format cannot do
  std::string replacedBy_;      // the world that replaced the one being recorded
};

bool Session::Start() {
  SetAppUI(&ui_);
  UseBuildTreeControl(QCoreApplication::applicationDirPath().toStdString());
  if (!IsControlPresent()) {
    Error(LoadResString(kStringControlMissing));
    return false;
  }
  std::string why;
  if (!control_.CreateHeadless(&why)) {
    Error(FormatCliText(clitext::NoControl, why.c_str()));
    return false;
  }
  control_.SetQuietErrors(true);
  control_.SetContextMenu(false);
  // As in the desktop's view: frames come as fast as the control draws them (the
  // scene time is ours, so pacing would only slow recordings and seeks down).
  control_.SetFramePacing(0);
  ResourceLoaderOptions loaderOptions;
  const DownloadLimits limits = DownloadLimits::Load();
  loaderOptions.transfer.maxBytes = limits.Bytes();
  loaderOptions.transfer.totalTimeoutMs = limits.Milliseconds();
  loaderOptions.worldMaxBytes = limits.WorldBytes();
  // Scenes whose textures or inlines fail still record; the failures are told here.
  loaderOptions.report = [](const std::string& url, const std::string& message) {
    std::fprintf(stderr, "reelwright: %s: %s\n", url.c_str(), message.c_str());
  };
  loaderOptions.wake = [this] { loaderWoken_ = true; };
  loader_ = ResourceLoader::Create(loaderOptions);
  if (!loader_) return false;
  if (auto service = control_.Service<ISceneService>(iid::SceneService)) service->SetResourceLoader(loader_);
  doc_ = std::make_unique<CReelwrightDoc>(&host_);
  host_.control = &control_;
  host_.doc = doc_.get();
  host_.progress = isatty(STDERR_FILENO) != 0;
  ApplyOptions();
  doc_->AttachControl(&control_);
  control_.onSceneChanged = [this](bool ok) {
    if (ok) {
      doc_->OnSceneLoaded(sceneName_);
      loaded_ = doc_->GetSceneKind() != CReelwrightDoc::NoScene;
      failed_ = !loaded_;
    } else {
      failed_ = true;
    }
  };
  control_.onSceneUnloaded = [this] {
    // A script's loadURL or an Anchor replacing the world ends a recording: said, and
    // the run's status tells it.
    if (doc_->IsRecording() && replacedBy_.empty()) {
      replacedBy_ = control_.GetSceneUrl();
      if (replacedBy_.empty()) replacedBy_ = "(no scene)";
    }
    doc_->OnSceneUnloaded();
  };
  return true;
}

void Session::ApplyOptions() {
  MovieSettings& s = doc_->Settings();
  // Nothing here waits for a click or shows a program.
  s.SynchroStart = 0;
  s.OpenWhenFinished = 0;
  if (options_.format) s.Format = *options_.format;
  if (options_.frames) {
    s.SeriesUnit = 0;
    s.SeriesLength = *options_.frames;
  }
  if (options_.fps) s.FrameRate = *options_.fps;
  if (options_.seconds) {
    // Whole seconds stay a length in seconds; others become the nearest frame count.
    const double seconds = *options_.seconds;
    s.SeriesUnit = seconds == std::floor(seconds) ? 1 : 0;
    s.SeriesLength = s.SeriesUnit == 1 ? static_cast<std::uint32_t>(seconds)
                                       : std::max<std::uint32_t>(1, FramesForSeconds(seconds, s.FrameRate));
  } else if (!options_.frames && options_.action == CliOptions::Action::Record) {
    // The stored length is the desktop's (a single frame by default): a command-line
    // run without a length lasts its own default.
    s.SeriesUnit = 1;
    s.SeriesLength = cli::DefaultSeconds();
    defaultLength_ = true;
  }
  if (options_.width) s.Width = *options_.width;
  if (options_.height) s.Height = *options_.height;
  if (options_.antialias) s.Antialiasing = 1;
  if (options_.quality) s.Quality = *options_.quality;
  if (options_.keyframes) {
    s.EnableKeyframes = 1;
    s.KeyframeRate = *options_.keyframes;
  }
  if (!options_.watermark.empty()) {
    s.WatermarkImage = options_.watermark;
    s.WatermarkEnabled = 1;
  }
  if (options_.watermarkX) s.SetWatermarkPos(QPoint(*options_.watermarkX, *options_.watermarkY));
  if (options_.watermarkAlpha) s.WatermarkAlpha = *options_.watermarkAlpha;
  if (options_.info) doc_->Info() = *options_.info;
  if (!options_.epoch.empty()) s.SetTimeOriginText(options_.epoch);
  if (options_.action == CliOptions::Action::Record && s.Format == FORMAT_IMAGE_SEQUENCE && !options_.output.empty()) {
    // Numbered images go exactly where their pattern says (the writer is told below).
    const std::size_t slash = options_.output.find_last_of('/');
    s.OutputFolder = !options_.filePattern ? options_.output
                     : slash == std::string::npos ? std::string(".")
                                                  : options_.output.substr(0, std::max<std::size_t>(slash, 1));
  }
  s.UpdateSeriesFrames();
}

bool Session::Pump(const std::function<bool()>& done, double timeout) {
  QElapsedTimer clock;
  clock.start();
  QTimer heartbeat;  // wakes the wait below for the interrupt and the time-out
  heartbeat.start(20);
  while (!done()) {
    if (g_interrupted) return false;
    if (timeout > 0 && clock.elapsed() > timeout * 1000) return false;
    loaderWoken_ = false;
    const bool moreQueued = loader_ && loader_->DeliverOne() == hr::S_OK;
    doc_->OnIdleTick();
    host_.ShowFrame();
    // Downloads in progress and a recording paused for them go on by events (their
    // sockets and timers, the heartbeat for the time-outs): the loop sleeps until one
    // comes. Only a running recording, an antialiased frame in the making and queued
    // requests need the next turn at once.
    const bool busy = moreQueued || loaderWoken_ || doc_->IsAntialiasPending() ||
                      (doc_->IsPlaying() && !doc_->IsPauseMarked());
    QCoreApplication::processEvents(busy ? QEventLoop::AllEvents
                                         : QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void Session::ReportConsole(bool everything) {
  auto console = control_.Service<IConsole>(iid::Console);
  std::string text;
  if (!console || hr::Failed(console->GetText(&text))) return;
  // Each message once, in the order it first came, with a count when the scene said
  // it again (a warning given each frame, a texture asked for by many shapes).
  std::vector<std::pair<std::string, unsigned>> shown;
  std::map<std::string, std::size_t> index;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (!everything && line.find(": error: ") == std::string::npos && line.find(": warning: ") == std::string::npos)
      continue;
    auto [at, added] = index.try_emplace(line, shown.size());
    if (added) shown.emplace_back(line, 1u);
    else ++shown[at->second].second;
  }
  for (const auto& [message, count] : shown) {
    if (count == 1) std::fprintf(stderr, "%s\n", message.c_str());
    else std::fprintf(stderr, "%s\n", FormatCliText(clitext::Repeated, message.c_str(), count).c_str());
  }
}

int Session::LoadScene() {
  sceneName_ = options_.scene == "welcome" ? std::string("built-in:welcome") : options_.scene;
  if (!doc_->OnOpenDocument(sceneName_)) {
    ReportConsole(true);
    const std::string why = cli::UnreadableSceneReason(options_.scene);
    Error(why.empty() ? FormatCliText(clitext::SceneNotFound, options_.scene.c_str())
                      : FormatCliText(clitext::SceneUnreadable, options_.scene.c_str(), why.c_str()));
    return kExitScene;
  }
  // The document names a local file (a relative name, a file: address) by its
  // absolute path from here on.
  if (!CReelwrightDoc::IsBuiltInName(sceneName_) && !doc_->PathName().empty()) sceneName_ = doc_->PathName();
  if (CReelwrightDoc::IsBuiltInName(sceneName_)) loaded_ = doc_->GetSceneKind() != CReelwrightDoc::NoScene;
  if (!Pump([this] { return loaded_ || failed_; }, options_.loadTimeoutSeconds)) {
    if (g_interrupted) return kExitInterrupted;
    ReportConsole(true);
    Error(FormatCliText(clitext::SceneTimeout, options_.scene.c_str(), options_.loadTimeoutSeconds));
    return kExitScene;
  }
  if (failed_ || !loaded_) {
    ReportConsole(true);
    Error(FormatCliText(clitext::SceneFailed, options_.scene.c_str()));
    return kExitScene;
  }
  // The first frame gives the capture its size.
  FrameFormat format;
  if (!Pump([this, &format] { return doc_->Capture().GetFrameSize(format, 24); }, options_.loadTimeoutSeconds)) {
    if (g_interrupted) return kExitInterrupted;
    ReportConsole(true);
    Error(FormatCliText(clitext::SceneFailed, options_.scene.c_str()));
    return kExitScene;
  }
  if (!options_.viewpoint.empty()) {
    std::string why;
    if (!cli::BindViewpoint(control_, options_.viewpoint, &why)) {
      Error(why);
      return kExitOptions;
    }
  }
  if (options_.start && !SeekTo(*options_.start)) return kExitInterrupted;
  // Framed where the scene stands when the movie starts.
  if (options_.fit) control_.CameraCommand("fit");
  // The frame of the new camera is drawn before anything is captured.
  if ((options_.fit || !options_.viewpoint.empty()) && !NewFrame()) {
    if (g_interrupted) return kExitInterrupted;
    Error(FormatCliText(clitext::SceneFailed, options_.scene.c_str()));
    return kExitScene;
  }
  return kExitOk;
}

bool Session::NewFrame() {
  auto events = control_.Service<IEventSource>(iid::EventSource);
  FrameCounter counter;
  if (!events || hr::Failed(events->Advise(iid::FrameSink, &counter))) return false;
  control_.Refresh();
  const bool drawn = Pump([&counter] { return counter.frames > 0; }, options_.loadTimeoutSeconds);
  events->Unadvise(iid::FrameSink, &counter);
  return drawn;
}

bool Session::SeekTo(double target) {
  SeekProgressLine line(host_.progress, target);
  if (target <= 0 || !doc_->Seek(target, 0, &line)) return true;
  const bool done = Pump([this] { return !doc_->IsSeeking(); }, 0);
  if (!done) doc_->CancelSeek();  // the observer goes before the document is told
  return done;
}

bool Session::SelectCodec() {
  const FormatIndex index = doc_->Settings().Format;
  if (!IsFormatAvailable(index)) {
    Error(FormatCliText(clitext::FormatUnavailable, GetFormatName(index).c_str()));
    return false;
  }
  MovieFormat* format = doc_->GetFormat(index, false);
  if (!format || !format->HasOptions()) {
    Error(FormatCliText(clitext::FormatUnavailable, GetFormatName(index).c_str()));
    return false;
  }
  // An animated image's extension names its codec (.gif, .webp, .apng).
  FormatOptions* byExtension = nullptr;
  if (auto* ff = dynamic_cast<ffmovie::FfmpegFormat*>(format); ff && !options_.output.empty())
    byExtension = ff->EntryForExtension(PathExtension(options_.output));
  if (!options_.codec.empty() && byExtension && format->FindByName(options_.codec) != byExtension) {
    Error(FormatCliText(clitext::CodecForExtension, options_.codec.c_str(), PathExtension(options_.output).c_str(),
                        byExtension->GetName().c_str()));
    codecUnknown_ = true;
    return false;
  }
  if (byExtension) {
    format->SetCurrent(byExtension);
  } else if (!options_.codec.empty()) {
    FormatOptions* entry = format->FindByName(options_.codec);
    if (!entry) {
      Error(FormatCliText(clitext::UnknownCodecIn, options_.codec.c_str(), format->GetName().c_str(),
                          cli::CodecNames(*format).c_str()));
      codecUnknown_ = true;
      return false;
    }
    format->SetCurrent(entry);
  } else if (!cli::SettingsChooseCodec(*format)) {
    // The first entry (uncompressed frames for AVI) is no choice anybody made.
    if (FormatOptions* best = cli::BestGeneralCodec(index, *format)) {
      format->SetCurrent(best);
      Note(FormatCliText(clitext::DefaultCodec, best->GetName().c_str(), format->GetName().c_str()));
    }
  }
  const MovieSettings& s = doc_->Settings();
  if (const std::string why = cli::CheckFrameSize(format->GetCurrent(), s.Width, s.Height); !why.empty()) {
    // Told as the writer would, with what it takes, before any file is made.
    Error(LoadResString(kStringMovieError) + why);
    return false;
  }
  if (const std::string why = cli::CheckFrameRate(format->GetCurrent(), s.FrameRate, options_.fps.has_value());
      !why.empty()) {
    Error(why);
    // A rate --fps gave is a bad option; one from the settings is the movie's.
    optionRefused_ = options_.fps.has_value();
    return false;
  }
  doc_->RecreateWriter();
  return doc_->GetWriter() != nullptr;
}

// Formats whose files carry a title, author, copyright and description.
bool StoresMovieInfo(FormatIndex format) {
  return format != FORMAT_AVI && format != FORMAT_IMAGE_SEQUENCE && format != FORMAT_ANIMATED_IMAGE;
}

// Removes what a recording interrupted before its first frame left: the image
// sequence's folder (made new for the run; removed only while empty), or the movie
// file when it is the one the writer made: the file found right after the movie
// opened, not one that was at that path before the run. True when removed.
bool RemoveEmptyMovie(const std::string& path, bool sequence, const OutputChooser::Before& before,
                      const struct stat& made) {
  if (sequence) return ::rmdir(path.c_str()) == 0;
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return false;
  if (now.st_dev != made.st_dev || now.st_ino != made.st_ino) return false;
  if (before.existed && before.device == now.st_dev && before.inode == now.st_ino) return false;
  return ::unlink(path.c_str()) == 0;
}

int Session::PrepareRange() {
  MovieSettings& s = doc_->Settings();
  const std::uint32_t total = s.SeriesFrames();
  const std::optional<FrameRange> range = ResolveFrameRange(options_.range, total);
  if (!range) {
    if (options_.range.find('/') != std::string::npos) Error(FormatCliText(clitext::RangeEmpty, options_.range.c_str(), total));
    else Error(FormatCliText(clitext::RangeOutside, options_.range.c_str(), total, total - 1));
    return kExitOptions;
  }
  const bool sequence = s.Format == FORMAT_IMAGE_SEQUENCE;
  if (sequence && options_.output.empty()) {
    Error(FormatCliText(clitext::MissingValue, "--output"));
    return kExitOptions;
  }
  // Parts of one movie share the digest of everything that shapes their frames.
  std::string tag;
  // The formats whose files keep the part's text (animated images keep none).
  const bool keepsPart = s.Format == FORMAT_AVI || s.Format == FORMAT_QUICKTIME || s.Format == FORMAT_MP4 ||
                         s.Format == FORMAT_WEBM || s.Format == FORMAT_MATROSKA;
  if (keepsPart) {
    MovieFormat* format = doc_->GetFormat(s.Format, true);
    FormatOptions* codec = format ? format->GetCurrent() : nullptr;
    const auto n = [](auto v) { return std::to_string(v); };
    const std::string movie = MovieDigest(
        {sceneName_, n(s.Format), codec ? codec->GetName() : std::string(), n(s.Width), n(s.Height),
         n(s.FrameRate), n(total), n(options_.start.value_or(0)), n(s.Antialiasing), n(s.AntialiasingSequence),
         n(s.Quality), n(s.EnableKeyframes), n(s.KeyframeRate), n(s.CaptureCursor), n(s.WatermarkEnabled),
         s.WatermarkImage, n(s.WatermarkLeft), n(s.WatermarkTop), n(s.WatermarkAlpha)});
    tag = MoviePartTag({range->first, range->last, total, movie});
  } else if (!sequence) {
    Warning(FormatCliText(clitext::RangeNoJoin, GetFormatName(s.Format).c_str()));
  }
  doc_->SetMoviePart(range->first, tag, sequence ? options_.output : std::string());
  doc_->RecreateWriter();
  if (!doc_->GetWriter()) return kExitWriter;
  // The scene passes the frames before the range in steps of one frame period,
  // as a whole recording does, so scripts and sensors see the same events.
  if (range->first > 0 &&
      !SeekTo(options_.start.value_or(0) + static_cast<double>(range->first) / std::max<std::uint32_t>(s.FrameRate, 1)))
    return kExitInterrupted;
  s.SeriesUnit = 0;
  s.SeriesLength = range->last - range->first + 1;
  s.UpdateSeriesFrames();
  return kExitOk;
}

int Session::Record() {
  if (options_.seconds && FramesForSeconds(*options_.seconds, doc_->Settings().FrameRate) == 0) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", *options_.seconds);
    Error(FormatCliText(clitext::TooShort, seconds, doc_->Settings().FrameRate));
    return kExitOptions;
  }
  if (int status = LoadScene(); status != kExitOk) return status;
  if (!SelectCodec()) return codecUnknown_ || optionRefused_ ? kExitOptions : kExitWriter;
  if (defaultLength_) {
    const MovieSettings& s = doc_->Settings();
    Note(FormatCliText(clitext::DefaultLength, std::to_string(s.SeriesLength).c_str(), s.SeriesFrames(), s.FrameRate));
  }
  if (!options_.range.empty()) {
    if (int status = PrepareRange(); status != kExitOk) return status;
  }
  const FormatIndex formatIndex = doc_->Settings().Format;
  if (options_.info && !StoresMovieInfo(formatIndex))
    Warning(FormatCliText(clitext::NoMovieInfo, GetFormatName(formatIndex).c_str()));
  const bool sequence = formatIndex == FORMAT_IMAGE_SEQUENCE;
  MovieSaveChooser& fallback = AppMovieSaveChooser();
  OutputChooser chooser(fallback, sequence ? std::string() : options_.output);
  SetMovieSaveChooser(&chooser);
  struct Restore {
    ~Restore() { SetMovieSaveChooser(nullptr); }
  } restore;

  // Numbered images: exactly at --output, in a folder that may have been there before.
  bool patternFolderExisted = false;
  if (options_.filePattern) {
    auto* images = dynamic_cast<ImageSequenceWriter*>(doc_->GetWriter());
    if (!images || !images->SetFilePattern(options_.output)) {
      Error(FormatCliText(clitext::PatternType, options_.output.c_str()));
      return kExitOptions;
    }
    struct stat st {};
    patternFolderExisted = ::stat(doc_->Settings().OutputFolder.c_str(), &st) == 0;
  }
  doc_->ToggleRecord();
  if (!doc_->StartPlay(false)) {
    if (chooser.Busy()) Error(FormatCliText(clitext::OutputBusy, chooser.Chosen().c_str()));
    else Error(CliText(clitext::MovieNotOpened));
    return kExitWriter;
  }
  // The file the writer has just made, known by its identity.
  struct stat made {};
  const bool madeKnown = doc_->GetWriter() && ::lstat(doc_->GetWriter()->GetFileName().c_str(), &made) == 0;
  const bool finished = Pump([this] { return !doc_->IsPlaying(); }, 0);
  if (!finished) {
    // Ctrl-C: the movie is closed with every frame written so far.
    doc_->Stop();
    g_interrupted = false;
    Pump([this] { return !doc_->IsPlaying(); }, 10);
  }
  host_.ShowFrame();
  host_.EndLine();
  ReportConsole(false);
  const std::string& file = doc_->LastMovieFile();
  const unsigned written = doc_->GetWriter() ? doc_->GetWriter()->GetFrameCount() : 0u;
  if (!finished && written == 0 && !doc_->IsMovieOpen()) {
    // Nothing was recorded: a movie without frames is not left behind.
    const bool removed = !file.empty() && madeKnown && !patternFolderExisted &&
                         RemoveEmptyMovie(file, sequence, chooser.Previous(), made);
    // A writer that makes its file only once whole has left nothing: no file, or the
    // one that was there before, untouched.
    struct stat left {};
    const OutputChooser::Before& before = chooser.Previous();
    const bool untouched = ::lstat(file.c_str(), &left) != 0 ||
                           (before.existed && before.device == left.st_dev && before.inode == left.st_ino);
    if (!removed && !file.empty() && untouched) {
      Error(CliText(clitext::NothingWritten));
      return kExitInterrupted;
    }
    if (!removed && !file.empty()) std::printf("%s\n", FormatCliText(clitext::Written, file.c_str()).c_str());
    Error(CliText(removed ? clitext::NothingWrittenRemoved : clitext::NothingWritten));
    return kExitInterrupted;
  }
  // A failed movie that left nothing (one made whole before it takes its name) is not
  // named as written.
  const bool nothingLeft = doc_->RecordingFailed() && ::access(file.c_str(), F_OK) != 0;
  if (!file.empty() && !nothingLeft)
    std::printf("%s\n", FormatCliText(clitext::Written, file.c_str()).c_str());
  if (!replacedBy_.empty()) {
    Error(FormatCliText(clitext::WorldReplaced, replacedBy_.c_str(), written, doc_->Settings().SeriesFrames()));
    return kExitReplaced;
  }
  if (!finished) {
    const int signal = g_signal.exchange(0);
    if (signal == 0 || signal == SIGINT) Error(CliText(clitext::Interrupted));
    else Error(FormatCliText(clitext::StoppedBySignal, SignalText(signal).c_str()));
    return kExitInterrupted;
  }
  if (doc_->RecordingFailed()) {
    if (g_fileSizeLimit) Error(CliText(clitext::FileSizeLimit));
    Error(FormatCliText(clitext::RecordingStopped, written));
    return kExitWriter;
  }
  return kExitOk;
}

bool Session::WaitForResources() {
  // A frame can ask for more (an inline's textures): the frame taken is one drawn
  // after the loader had nothing left, with nothing asked for since.
  for (int round = 0; round < 64; ++round) {
    if (!Pump([this] { return !doc_->IsDownloading(); }, 0)) return false;
    const std::uint64_t before = doc_->FramesRendered();
    control_.Refresh();
    if (!Pump([this, before] { return doc_->FramesRendered() > before; }, options_.loadTimeoutSeconds))
      return !g_interrupted;
    if (!doc_->IsDownloading()) return true;
  }
  return true;
}

int Session::Export() {
  if (int status = LoadScene(); status != kExitOk) return status;
  if (!SeekTo(*options_.time)) return kExitInterrupted;
  // As a recording does, the image waits for the scene's textures and inlines.
  if (!WaitForResources()) return kExitInterrupted;
  // The desktop's Export Image, with --output as the chosen file.
  ExportOutputChooser chooser(options_.output);
  SetExportImageChooser(&chooser);
  const bool ok = doc_->OnExportImage();
  SetExportImageChooser(nullptr);
  ReportConsole(false);
  if (!ok) {
    Error(FormatCliText(clitext::ExportFailed, options_.output.c_str()));
    return kExitWriter;
  }
  std::printf("%s\n", FormatCliText(clitext::Written, options_.output.c_str()).c_str());
  return kExitOk;
}

int Session::Run() {
  if (!Start()) return kExitScene;
  // A watermark asked for and not readable is a bad option: nothing is recorded
  // without it. The document has told why (the file is missing or no image).
  if (!options_.watermark.empty()) {
    ui_.fatal = true;
    doc_->SetWatermarkImagePath(options_.watermark);
    ui_.fatal = false;
    if (!doc_->Watermark().IsLoaded()) return kExitOptions;
  }
  return options_.action == CliOptions::Action::Export ? Export() : Record();
}

std::string Depths(std::uint32_t caps) {
  std::string d;
  for (auto [bit, text] : {std::pair{CAP_DEPTH16, "16"}, {CAP_DEPTH24, "24"}, {CAP_DEPTH32, "32"}})
    if (caps & bit) d += (d.empty() ? "" : ",") + std::string(text);
  return d.empty() ? "-" : d;
}

int Join(const CliOptions& options) {
  std::string error;
  std::uint32_t frames = 0;
  switch (JoinMovieParts(options.parts, options.output, &error, &frames)) {
    case JoinResult::Joined:
      std::printf("%s\n", FormatCliText(clitext::Joined, static_cast<unsigned>(options.parts.size()), frames,
                                        options.output.c_str())
                              .c_str());
      return kExitOk;
    case JoinResult::Refused: Error(error); return kExitOptions;
    case JoinResult::WriteFailed: Error(error); return kExitWriter;
  }
  return kExitWriter;
}

int ListCodecs(const CliOptions& options) {
  std::optional<FormatIndex> only;
  if (!options.formatName.empty()) only = FormatFromName(options.formatName);
  for (FormatIndex i = 0; i < FORMAT_COUNT; ++i) {
    if (only && *only != i) continue;
    std::printf("%s:\n", GetFormatName(i).c_str());
    MovieFormatPtr format = IsFormatAvailable(i) ? CreateMovieFormat(i) : nullptr;
    if (!format || !format->HasOptions()) {
      std::printf("%s\n", CliText(clitext::NotAvailable).c_str());
      continue;
    }
    for (std::size_t k = 0; k < format->GetCount(); ++k) {
      FormatOptions* entry = format->GetAt(static_cast<std::ptrdiff_t>(k));
      const std::uint32_t caps = entry->GetCapabilities();
      const char* keyframes = (caps & CAP_KEYFRAMES_FIXED) ? "always" : (caps & CAP_KEYFRAMES) ? "interval" : "-";
      std::printf("%s\n", FormatCliText(clitext::CodecLine, entry->GetName().c_str(), Depths(caps).c_str(),
                                        CliText(entry->SupportsQuality() ? clitext::Yes : clitext::No).c_str(),
                                        keyframes)
                              .c_str());
    }
  }
  return kExitOk;
}

}  // namespace

// Starts and stops the movie toolbox once: 0 when QuickTime movies can be
// made, else 3 (after saying why).
static int CheckQuickTimeRun() {
  if (!CheckQuickTime()) return kExitWriter;
  std::int32_t version = 0;
  InitializeQTML(0);
  Gestalt(gestaltQuickTime, &version);
  TerminateQTML();
  std::printf("%s\n", FormatCliText(clitext::QuickTimeAvailable, (version >> 24) & 0xFF, (version >> 20) & 0xF,
                                    (version >> 16) & 0xF, QTMLClientLibraryPath())
                          .c_str());
  return kExitOk;
}

int RunCommandLine(int argc, char** argv) {
  // The start-up check runs alone, whatever follows it.
  if (IsQuickTimeCheckSwitch(argc, argv)) {
    QCoreApplication app(argc, argv);
    return CheckQuickTimeRun();
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  CliOptions options;
  std::string error;
  if (!ParseCommandLine(args, options, &error)) {
    Error(error);
    std::fputs(CliText(clitext::Usage).c_str(), stderr);
    return kExitOptions;
  }
  switch (options.action) {
    case CliOptions::Action::Help:
      std::fputs(CliText(clitext::Usage).c_str(), stdout);
      return kExitOk;
    case CliOptions::Action::Version:
      std::printf("%s%s\n", LoadResString(kStringAppName).c_str(),
                  FormatResString(kStringVersion, REELWRIGHT_VERSION_MAJOR, REELWRIGHT_VERSION_MINOR,
                                  REELWRIGHT_VERSION_PATCH, 0)
                      .c_str());
      return kExitOk;
    default: break;
  }
  // No window and no display: the control renders off-screen.
  QCoreApplication app(argc, argv);
  if (options.action == CliOptions::Action::ListCodecs) return ListCodecs(options);
  if (options.action == CliOptions::Action::Join) return Join(options);
  if (options.action == CliOptions::Action::CheckQuickTime) return CheckQuickTimeRun();
  InstallInterruptHandlers();
  Session session(options);
  return session.Run();
}
