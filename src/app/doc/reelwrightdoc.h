// CReelwrightDoc: the centre of the program. It holds the movie settings, the scene
// time, the interfaces it takes from the browser control, the output formats and the
// writer, and drives recording: every frame the control renders (or, with
// antialiasing, every idle pass that finishes one) is captured and handed to the
// writer. While a movie is open the document is the control's time source and the
// time moves by exactly one frame period per captured frame, so frame n shows the
// scene at base + accumulated + n / FrameRate however long a frame takes.
//
// No widgets: the desktop and the command line both drive this class and hear from it
// through DocumentHost.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/base/commandids.h"
#include "app/base/moviesettings.h"
#include "app/base/sceneclock.h"
#include "capture/antialias.h"
#include "capture/capture.h"
#include "capture/watermark.h"
#include "output/movieformat.h"
#include "pavonix/browser/interfaces.h"

class CPavonix;
class ImageEncoder;

// What the document asks of the window around it (status bar, toolbars, views, the
// shell). Every operation does nothing until a host overrides it.
class DocumentHost {
public:
  virtual ~DocumentHost() = default;
  virtual void SetIdleMessage(unsigned /*stringId*/) {}
  virtual void ShowProgress(bool /*show*/) {}
  virtual void SetProgress(int /*percent*/) {}
  virtual void SetTimePane(unsigned /*paneId*/, double /*seconds*/) {}
  virtual void SetLoadAnimation(unsigned /*bitmapId*/, int /*frameWidth*/) {}
  virtual void CheckToolbarButton(unsigned /*commandId*/, bool /*checked*/) {}
  // Enable and check states changed: refresh toolbars and panes now.
  virtual void UpdateCommandStates() {}
  // Frame size and control state of every view (the view keeps the control at
  // Width x Height pixels).
  virtual void RefreshViews() {}
  virtual void RefreshWatermark() {}
  virtual void AddToRecentFiles(const std::string& /*name*/) {}
  // Opens a finished movie with the desktop's default program.
  virtual void OpenWithShell(const std::string& /*path*/) {}
  // A close asked for while a frame was being written may go ahead now.
  virtual void PostClose() {}
  // Asks the question of a changed scene file; true for Yes.
  virtual bool AskReload(const std::string& /*text*/) { return false; }
  // The wait cursor on or off.
  virtual void SetWaitCursor(bool /*on*/) {}
  // Repaints now whatever waits to be repainted (windows a dialog uncovered), so that
  // a capture that follows sees them drawn.
  virtual void RepaintNow() {}
};

// The observer of a running Go-to-time seek.
class SeekObserver {
public:
  virtual ~SeekObserver() = default;
  virtual void SeekStarted() = 0;
  virtual void SeekProgress(double current, double fraction) = 0;
  virtual void SeekFinished() = 0;
};

class CReelwrightDoc {
public:
  enum SceneKind { NoScene = 0, LocalFile = 1, InternetUrl = 2, BuiltIn = 3 };
  // What the scene time is doing. Playing and Recording run the clock (Pause holds it);
  // Recording captures every frame into the open movie; Seeking runs Go to Time.
  enum class Mode { Idle, Playing, Recording, Seeking };

  // Reads the settings from the application key.
  explicit CReelwrightDoc(DocumentHost* host = nullptr);
  ~CReelwrightDoc();
  CReelwrightDoc(const CReelwrightDoc&) = delete;
  CReelwrightDoc& operator=(const CReelwrightDoc&) = delete;

  // --- control -------------------------------------------------------------------------
  // The control of the first view (not owned; null lets go of it).
  void AttachControl(CPavonix* control);
  CPavonix* Control() const { return control_; }
  // Built-in scenes: the bytes of the scene with this key (upper case), false when
  // there is none. The default knows the program's own welcome scene ("WELCOME").
  using BuiltInSource = std::function<bool(const std::string& key, std::string& bytes)>;
  void SetBuiltInSource(BuiltInSource source) { builtIn_ = std::move(source); }

  // --- scenes --------------------------------------------------------------------------
  static bool IsBuiltInName(const std::string& name);
  // "built-in:  my scene " gives "MY_SCENE".
  static std::string BuiltInKey(const std::string& name);
  static bool IsInternetName(const std::string& name);
  static SceneKind Classify(const std::string& name);

  // The state shown while no scene is loaded: the title "Scene not loaded" and no path
  // name. A scene the document still holds is let go first (an open movie finishes).
  void SetWelcomeState();
  // Shows the welcome scene in the control (the built-in key "WELCOME") and enters
  // the welcome state. False when the control could not show the scene.
  bool ShowWelcomeScene();

  bool OnNewDocument();
  // Starts loading a scene; the control's scene-changed event finishes it
  // (OnSceneLoaded). Built-in scenes load at once. False when it cannot even start.
  // A local file named by a relative path is made absolute against the working
  // folder first, and a file: address of this machine becomes its path; PathName()
  // and the control get that path.
  bool OnOpenDocument(const std::string& name);
  void OnCloseDocument();
  // The control has shown the scene `url` / let it go.
  void OnSceneLoaded(const std::string& url);
  void OnSceneUnloaded();
  // The control let its scene go for another one it loaded itself (a script's
  // Browser.loadURL, an Anchor) and now shows `newWorld`: as OnSceneUnloaded, and a
  // recording that was going ends there, with a message naming the new world.
  // True when a recording ended.
  bool OnWorldReplaced(const std::string& newWorld);
  // A click into the view.
  void OnViewClick();
  // Only for local files: reads the file's time; when it changed and not silent, asks
  // whether to reload it (Yes runs Reset).
  void CheckSceneFile(bool silent);
  // False when a movie is open and the host did not confirm, or when a frame is being
  // written (the close then follows that frame through DocumentHost::PostClose).
  bool CanCloseFrame(bool confirmed);

  // --- play and record -------------------------------------------------------------------
  // The application's idle pass.
  void OnIdleTick();
  // A rendered frame (fromIdle false) or the idle pass of an antialiased capture.
  void Tick(bool fromIdle);
  bool StartPlay(bool all);
  void Stop();
  bool SetPaused(bool paused);  // returns the previous value
  void ToggleRecord();
  void Reset();
  bool OpenMovie();
  void FinishMovie();
  void RecreateWriter();
  // A recording of one frame range of a movie (the command line's --range): the
  // writers made from now on number their frames from `firstFrame`, keep `tag`
  // in the file, and write image sequences into `folder` as it is.
  void SetMoviePart(std::uint32_t firstFrame, std::string tag, std::string folder);
  MovieFormat* GetFormat(FormatIndex index, bool existingOnly);
  MovieFormat* GetExportFormat() const { return exportFormat_.get(); }
  MovieWriter* GetWriter() const { return writer_.get(); }
  // Saves the settings and every created format (the export format under "Export").
  void SaveSettingsAndFormats();
  // Whether the idle pass has work (playing, a seek, a pending capture, downloads).
  bool NeedsIdle() const;

  // --- commands ------------------------------------------------------------------------------
  // ToggleWatermark (the watermark pane's double-click): switches the watermark on or off
  // for every frame captured from now on and refreshes the views' watermark.
  void OnToggleWatermark();
  // The watermark pane is lit while the watermark is on.
  bool IsWatermarkPaneEnabled() const { return settings_.IsWatermarkEnabled(); }
  // Export Image: the current frame as an image file of the export
  // format's current type, the file asked for through AppExportImageChooser() with the
  // proposed name. A running play is held (Pause shown pressed, no frame captured)
  // while the file is chosen. True when a file was written.
  bool OnExportImage();
  bool CanExportImage() const;
  // Edit with Tessellor: the editor is looked up once, when the
  // document is made, through its class registration; the scene file is handed to it
  // as its one argument.
  void FindEditor();
  const std::string& EditorPath() const { return editorPath_; }
  // Without an editor the desktop removes the command from its menu.
  bool HasEditor() const { return !editorPath_.empty(); }
  bool CanEditWithEditor() const;
  // False when the command is disabled or the editor could not be started.
  bool OnEditWithEditor();

  // --- capture -------------------------------------------------------------------------------
  bool CaptureFrame(FrameFormat& out, void** bits, unsigned depth, unsigned flags);
  void ReleaseFrameBits(void* bits) { capture_.ReleaseFrameBits(bits); }
  void ReleaseCaptureBuffer() { capture_.ReleaseCaptureBuffer(); }
  void SetAntialiasPending(bool on);
  void RunAntialiasPasses();
  FrameCapture& Capture() { return capture_; }
  AntialiasPasses& Antialias() { return antialias_; }
  // Export Image without its dialog: the current frame through `encoder` to `path`,
  // after the antialias passes when antialiasing is on. False when nothing was written.
  bool ExportImage(ImageEncoder& encoder, const std::string& path);
  // The proposed export name: folder/title_%.8u with the frames of the open movie.
  std::string ProposedExportName() const;
  // The proposed movie path: folder/title (no extension).
  std::string ProposedMoviePath() const;
  // The scene title used in movie names.
  std::string MovieTitle() const;

  // --- time ------------------------------------------------------------------------------------
  // The time-source answer (the control's proposal in t).
  void GetTime(double& t);
  double CurrentTime() const;
  void RestartClock(bool all);
  void FoldClock();
  bool Seek(double target, double step, SeekObserver* observer);
  bool CancelSeek();
  bool IsSeeking() const { return mode_ == Mode::Seeking; }
  SceneClock& Clock() { return clock_; }
  double BaseTime() const { return baseTime_; }
  bool IsBaseTimeKnown() const { return baseTimeKnown_; }
  double AccumulatedTime() const { return accumulatedTime_; }
  // The time recorded into the open movie (0 without one).
  double RecordedOffset() const;

  // --- status ----------------------------------------------------------------------------------
  void UpdateStatusText();
  void UpdateStatusPanes();
  unsigned StatusMessage() const;

  // --- state -----------------------------------------------------------------------------------
  MovieSettings& Settings() { return settings_; }
  const MovieSettings& Settings() const { return settings_; }
  MovieInfo& Info() { return movieInfo_; }
  WatermarkBitmap& Watermark() { return watermark_; }
  // Stores the path and decodes the image. An image that can't be read leaves none
  // and is told through AppUI() (the file is missing, or not an image we read).
  void SetWatermarkImagePath(const std::string& path);
  const std::string& PathName() const { return pathName_; }
  const std::string& Title() const { return title_; }
  int GetSceneKind() const { return sceneKind_; }
  Mode GetMode() const { return mode_; }
  bool IsPlaying() const { return mode_ == Mode::Playing || mode_ == Mode::Recording; }
  bool IsPlayAll() const { return playAll_; }
  // Recording, or Record pressed while nothing plays (Play then records).
  bool IsRecording() const { return mode_ == Mode::Recording || recordArmed_; }
  bool IsPaused() const { return paused_; }
  bool IsMovieOpen() const { return movie_ != nullptr; }
  bool IsWritingFrame() const;
  bool IsAntialiasPending() const { return antialiasPending_; }
  bool IsTimeFrozen() const { return timeFrozen_; }
  bool IsStopRequested() const;
  bool IsCloseRequested() const;
  std::uint32_t SeriesFrames() const { return settings_.SeriesFrames(); }
  // The frames of the open movie so far (0 without one).
  std::uint32_t CapturedFrames() const;
  std::uint32_t FrameIndex() const { return frameIndex_; }
  // The control reports downloads in progress.
  bool IsDownloading() const;
  // Frames the control has rendered since the document was made.
  std::uint64_t FramesRendered() const { return framesRendered_; }
  // The last recording stopped because a capture or a frame failed (or its movie
  // could not be opened or finished); cleared when the next movie opens.
  bool RecordingFailed() const { return recordingFailed_; }
  // The file (or folder) of the last finished movie.
  const std::string& LastMovieFile() const { return lastMovieFile_; }
  bool IsPauseMarked() const;

  // Command enabling rules.
  bool CanReset() const;
  bool CanRecord() const;
  bool CanGoToTime() const;
  // Frames the control drew while a frame was being written and the document then
  // took as the next frame (compressors that let events through).
  std::uint32_t FramesTakenAfterWrite() const { return framesTakenAfterWrite_; }

private:
  class Callbacks;
  void PrepareScene();
  void TickStep(bool fromIdle);
  void ResetTime();
  void ReleaseControlInterfaces();
  bool LoadBuiltIn(const std::string& name);
  void SetPathName(const std::string& name);
  void Refresh();

  DocumentHost defaultHost_;
  DocumentHost* host_;
  MovieSettings settings_;
  MovieInfo movieInfo_;
  WatermarkBitmap watermark_;
  FrameCapture capture_;
  AntialiasPasses antialias_;
  BuiltInSource builtIn_;

  CPavonix* control_ = nullptr;
  Callbacks* callbacks_ = nullptr;
  pavonix::ComPtr<pavonix::IBrowser> browser_;
  pavonix::ComPtr<pavonix::IRenderTarget> renderTarget_;
  pavonix::ComPtr<pavonix::IEventSource> events_;
  pavonix::ComPtr<pavonix::ISceneService> sceneService_;
  pavonix::ComPtr<pavonix::IWorld> world_;
  pavonix::ComPtr<pavonix::IRenderView> view_;
  pavonix::ComPtr<pavonix::IRenderHook> renderHook_;
  pavonix::ComPtr<pavonix::IDownloadStatus> downloadStatus_;
  bool timeSourceSet_ = false;
  bool sinkAdvised_ = false;

  std::string pathName_;
  std::string title_;
  int sceneKind_ = NoScene;
  Mode mode_ = Mode::Idle;
  // Record is pressed while nothing plays.
  bool recordArmed_ = false;
  bool playAll_ = false;
  bool paused_ = false;
  bool antialiasPending_ = false;
  bool timeFrozen_ = false;
  bool recordingFailed_ = false;
  // The open movie: made when the writer opens its file, gone when it is closed.
  struct Recording;
  std::unique_ptr<Recording> movie_;
  std::uint32_t framesTakenAfterWrite_ = 0;
  std::string editorPath_;
  std::uint32_t frameIndex_ = 0;
  std::int64_t sceneFileTime_ = 0;
  std::array<MovieFormatPtr, FORMAT_COUNT> formats_;
  MovieFormatPtr exportFormat_;
  MovieWriterPtr writer_;
  WriterParams part_;  // only its part fields are used
  std::string lastMovieFile_;

  double baseTime_ = 0;
  bool baseTimeKnown_ = false;  // set by the scene's first time query
  std::uint64_t framesRendered_ = 0;
  double lastTime_ = 0;
  double accumulatedTime_ = 0;
  SceneClock clock_;
  SeekObserver* seek_ = nullptr;
};
