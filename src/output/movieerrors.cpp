#include <cerrno>
#include <cstring>

#include "app/base/userinterface.h"
#include "output/movieformat.h"
#include "stringtable.h"

namespace {

thread_local std::vector<std::string>* heldReports = nullptr;

void Show(const std::string& text) {
  if (heldReports) heldReports->push_back(text);
  else ShowMovieReport(text);
}

std::string SystemMessage(int error) {
  char buffer[256] = {0};
  // The GNU variant may return a static string instead of filling the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

}  // namespace

void HoldMovieReports(std::vector<std::string>* into) { heldReports = into; }

void ShowMovieReport(const std::string& text) {
  AppUI().MessageBox(text, UserInterface::Icon::Exclamation, UserInterface::Buttons::Ok);
}

// The system error a result code of the platform's writers stands for (0 when none):
// they report file errors with the codes of the platform they were first built for.
int ErrnoOfErrorCode(std::uint32_t code) {
  switch (code) {
    case 0x80070070u:  // disk full
    case 0x80070027u:  // handle disk full
      return ENOSPC;
    case 0x800700DFu: return EFBIG;  // file too large
    case 0x80070002u:
    case 0x80070003u: return ENOENT;
    case 0x80070005u: return EACCES;
    case 0x8007000Eu: return ENOMEM;
    case 0x80070020u:
    case 0x80070021u: return EBUSY;  // sharing or lock violation
    case 0x80070050u: return EEXIST;
    case 0x8007001Du:
    case 0x8007001Eu: return EIO;  // write fault, read fault
    default: return 0;
  }
}

void ReportMovieError(const std::string& detail) { Show(LoadResString(IDS_MOVIE_ERROR) + detail); }

std::string WithCodeWords(std::string text, std::uint32_t code) {
  // A code alone tells a user nothing: its words go with it.
  if (const int error = ErrnoOfErrorCode(code)) text += " " + SystemMessage(error) + ".";
  return text;
}

std::string ErrorCodeText(std::uint32_t code) {
  return WithCodeWords(FormatResString(IDS_ERROR_CODE, static_cast<unsigned long>(code)), code);
}

void ReportErrorCode(std::uint32_t code) { ReportMovieError(ErrorCodeText(code)); }

void ReportCodecError(unsigned textId) {
  std::string detail = LoadResString(IDS_CODEC_ERROR);
  if (textId != 0) detail += "\n\n" + LoadResString(textId);
  ReportMovieError(detail);
}

void ReportSystemError(const char* detail, int error) {
  std::string text = LoadResString(IDS_MOVIE_ERROR);
  if (detail) {
    text += "\n";
    text += detail;
  }
  if (error != 0) text += "\n\n" + SystemMessage(error);
  Show(text);
}

void ReportSystemError(const char* detail) { ReportSystemError(detail, errno); }
