// What the Windows Media writer asks of the user: the "Windows Media Options"
// dialog of a codec entry, and the finishing of a movie (the encoder flushed
// and the file closed on a worker thread, then the seek index built). The
// desktop installs EncodingProgressDlg and the options dialog; without them
// (the command line) the finishing runs with a progress line on a terminal and
// its messages on standard error, and the options cannot be edited.
#pragma once

#include <cstdint>
#include <string>

#include "wmf/wmsdk.h"

class QWidget;

enum class WmvFinishResult {
  Indexed,    // the file is closed and carries its seek index
  Unindexed,  // the file is closed whole; indexing failed or was cancelled
  Failed,     // closing the file failed (the message has been shown)
};

class WindowsMediaUi {
public:
  virtual ~WindowsMediaUi() = default;
  // Edits a codec entry's media bit rate (bits per second) and buffer window
  // (milliseconds, 0xFFFFFFFF the runtime's default); true on OK.
  virtual bool ConfigureCodec(std::uint32_t& bitRate, std::uint32_t& bufferWindow, QWidget* parent) = 0;
  // Finishes the movie `fileName` that `writer` has been writing.
  virtual WmvFinishResult Finish(wmf::IWMWriter* writer, const std::string& fileName) = 0;
};

WindowsMediaUi& AppWindowsMediaUi();
void SetWindowsMediaUi(WindowsMediaUi* ui);  // nullptr restores the terminal one

// The finishing stages without a window: a progress line on standard error
// when `progressLine`, index errors as warnings through the application's
// user interface.
WmvFinishResult FinishWithoutWindow(wmf::IWMWriter* writer, const std::string& fileName, bool progressLine);

// Shows a result of the runtime under the movie error's first line: the code,
// and for a system error (a full disk, a missing folder) the system's words too.
void ReportWmvResult(wmf::HRESULT result);

// UTF-16 of a UTF-8 path or text, as the runtime takes it.
std::u16string WmvText(const std::string& text);

// String ids of the finishing texts.
constexpr unsigned IDS_WMV_INDEX_ERROR = 179;
constexpr unsigned IDS_WMV_ENCODING = 182;
constexpr unsigned IDS_WMV_INDEXING = 183;
constexpr unsigned IDS_WMV_CLOSE = 184;
constexpr unsigned IDS_WMV_ABORT = 185;
