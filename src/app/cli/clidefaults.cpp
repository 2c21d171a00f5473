#include "app/cli/clidefaults.h"

#include <QString>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "output/avi/aviformat.h"
#include "app/cli/clitexts.h"
#include "output/ffmovie/ffmovie.h"
#include "host/control/pavonix.h"
#include "app/base/regkey.h"
#include "registry/registry.h"

using namespace pavonix;

namespace cli {

namespace {

constexpr unsigned kAppKeyId = 129;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Description(INode* viewpoint) {
  ComPtr<IField> field;
  if (!viewpoint || hr::Failed(viewpoint->GetField("description", field.put())) || !field) return {};
  void* p = nullptr;
  if (hr::Failed(field->QueryInterface(iid::StringField, &p)) || !p) return {};
  auto text = ComPtr<IStringField>::Attach(static_cast<IStringField*>(p));
  std::string value;
  return hr::Succeeded(text->GetValue(&value)) ? value : std::string();
}

}  // namespace

std::uint32_t DefaultSeconds() {
  RegKey key(registry::HKEY_CURRENT_USER, kAppKeyId, false);
  std::uint32_t seconds = 0;
  if (!key.IsNull() && key.GetDWord("CommandLineSeconds", seconds) && seconds >= 1 && seconds <= 32000)
    return seconds;
  return kDefaultSeconds;
}

bool SettingsChooseCodec(const MovieFormat& format) {
  RegKey app(registry::HKEY_CURRENT_USER, kAppKeyId, false);
  if (app.IsNull()) return false;
  RegKey key(app, format.GetName().c_str(), false);
  std::string compression;
  return !key.IsNull() && key.GetString("Compression", compression) && format.FindByName(compression);
}

FormatOptions* BestGeneralCodec(FormatIndex index, const MovieFormat& format) {
  // Codecs every player reads, in the order they are preferred.
  static const std::vector<const char*> kAvi = {"MPEG-4 Part 2", "Motion JPEG"};
  const std::vector<const char*>* names = nullptr;
  switch (index) {
    case FORMAT_AVI: names = &kAvi; break;
    // The formats written through FFmpeg list their best general codec first.
    case FORMAT_MP4:
    case FORMAT_WEBM:
    case FORMAT_MATROSKA:
    case FORMAT_ANIMATED_IMAGE: return format.GetAt(0);
    default: return nullptr;
  }
  for (const char* name : *names)
    if (FormatOptions* entry = format.FindByName(name)) return entry;
  return nullptr;
}

std::string CodecNames(const MovieFormat& format) {
  std::string names;
  for (std::size_t i = 0; i < format.GetCount(); ++i)
    names += (i ? ", " : "") + format.GetAt(static_cast<std::ptrdiff_t>(i))->GetName();
  return names;
}

std::string UnreadableSceneReason(const std::string& name) {
  std::string path = name;
  const QUrl url(QString::fromStdString(name));
  if (url.isLocalFile()) path = url.toLocalFile().toStdString();
  else if (name.find("://") != std::string::npos || name.rfind("built-in:", 0) == 0 || name.rfind("data:", 0) == 0)
    return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? CliText(clitext::NoSuchFile) : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return CliText(clitext::IsAFolder);
  if (!S_ISREG(st.st_mode)) return CliText(clitext::NotAFile);
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return {};
}

std::string CheckFrameSize(FormatOptions* entry, std::uint32_t width, std::uint32_t height) {
  if (auto* codec = dynamic_cast<ffmovie::CodecOptions*>(entry)) {
    const int n = codec->Def().sizeMultiple;
    if (n <= 1 || (width % n == 0 && height % n == 0)) return {};
    const std::uint32_t m = static_cast<std::uint32_t>(n);
    return FormatCliText(clitext::SizeMultiple, entry->GetName().c_str(), n, width, height, width / m * m,
                         height / m * m, (width + m - 1) / m * m, (height + m - 1) / m * m);
  }
  auto* avi = dynamic_cast<AviOptions*>(entry);
  if (!avi || avi->GetHandler() == 0) return {};
  auto hic = static_cast<vfw::HIC>(avi->AcquireEncoder());
  if (!hic) return {};
  const unsigned depth = ChooseFrameDepth(avi->GetCapabilities(), 0);
  auto takes = [&](std::uint32_t w, std::uint32_t h) {
    const FrameFormat format(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), depth);
    return vfw::ICCompressQuery(hic, static_cast<const vfw::BITMAPINFOHEADER*>(format.Data()), nullptr) ==
           vfw::ICERR_OK;
  };
  std::string message;
  if (!takes(width, height)) {
    for (std::uint32_t n : {2u, 4u, 8u, 16u}) {
      // Both sizes offered must be ones the codec takes: an odd size rounded up to even can
      // still be refused by a codec that wants multiples of 4.
      const std::uint32_t w = width / n * n, h = height / n * n;
      const std::uint32_t wUp = (width + n - 1) / n * n, hUp = (height + n - 1) / n * n;
      if (w < 32 || h < 32 || !takes(w, h) || !takes(wUp, hUp)) continue;
      message = FormatCliText(clitext::SizeMultiple, entry->GetName().c_str(), static_cast<int>(n), width, height,
                              w, h, wUp, hUp);
      break;
    }
  }
  avi->ReleaseEncoder(hic);
  return message;
}

std::string CheckFrameRate(FormatOptions* entry, std::uint32_t rate, bool given) {
  auto* codec = dynamic_cast<ffmovie::CodecOptions*>(entry);
  if (!codec || rate <= codec->Def().maxRate) return {};
  const unsigned most = codec->Def().maxRate;
  return FormatCliText(given ? clitext::RateTooHigh : clitext::StoredRateTooHigh, entry->GetName().c_str(), most,
                       rate, most);
}

bool BindViewpoint(CPavonix& control, const std::string& description, std::string* error) {
  auto browser = control.GetBrowser();
  ComPtr<INodeList> list;
  int count = 0;
  if (browser && hr::Succeeded(browser->GetViewpoints(list.put())) && list) list->GetCount(&count);
  ComPtr<INode> exact, folded;
  std::string names;
  for (int i = 1; i <= count; ++i) {
    ComPtr<INode> item;
    if (hr::Failed(list->Item(i, item.put())) || !item) continue;
    const std::string text = Description(item.get());
    if (text.empty()) continue;
    names += (names.empty() ? "\"" : ", \"") + text + "\"";
    if (!exact && text == description) exact = item;
    if (!folded && Lower(text) == Lower(description)) folded = item;
  }
  INode* chosen = exact ? exact.get() : folded.get();
  if (!chosen || hr::Failed(browser->BindViewpoint(chosen))) {
    if (error)
      *error = FormatCliText(clitext::NoSuchViewpoint, description.c_str(),
                             names.empty() ? CliText(clitext::NoViewpoints).c_str() : names.c_str());
    return false;
  }
  return true;
}

}  // namespace cli
