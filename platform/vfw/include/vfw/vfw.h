// The video compression manager and AVI file services the program records
// through. The installed compressors are the libavcodec video encoders that
// can live in an AVI file; AVI files are written with libavformat (OpenDML
// past the first gigabyte). The calls keep the shape of the classic
// interfaces: handles, message codes with two parameters, ICERR_* results for
// the compressors and negative HRESULT-style codes for the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vfw {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using UINT = unsigned;
using FOURCC = std::uint32_t;
using LRESULT = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using HRESULT = std::int32_t;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<unsigned char>(a)) |
         (static_cast<FOURCC>(static_cast<unsigned char>(b)) << 8) |
         (static_cast<FOURCC>(static_cast<unsigned char>(c)) << 16) |
         (static_cast<FOURCC>(static_cast<unsigned char>(d)) << 24);
}

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows bottom-up
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

// ---------------------------------------------------------------------------
// Compression manager

constexpr FOURCC ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');

struct ICINFO {
  DWORD dwSize;  // sizeof(ICINFO)
  FOURCC fccType;
  FOURCC fccHandler;
  DWORD dwFlags;  // VIDCF_*
  DWORD dwVersion;
  DWORD dwVersionICM;
  char szName[16];          // short name (UTF-8)
  char szDescription[128];  // human name (UTF-8)
  char szDriver[128];       // the libavcodec encoder behind it
};

constexpr DWORD VIDCF_QUALITY = 0x0001;
constexpr DWORD VIDCF_TEMPORAL = 0x0004;
constexpr DWORD VIDCF_FASTTEMPORALC = 0x0020;

struct Compressor;  // an open compressor instance (opaque)
using HIC = Compressor*;

constexpr UINT ICMODE_COMPRESS = 1;
constexpr UINT ICMODE_QUERY = 4;

constexpr LRESULT ICERR_OK = 0;
constexpr LRESULT ICERR_UNSUPPORTED = -1;
constexpr LRESULT ICERR_BADFORMAT = -2;
constexpr LRESULT ICERR_MEMORY = -3;
constexpr LRESULT ICERR_INTERNAL = -4;
constexpr LRESULT ICERR_BADFLAGS = -5;
constexpr LRESULT ICERR_BADPARAM = -6;
constexpr LRESULT ICERR_BADSIZE = -7;
constexpr LRESULT ICERR_BADHANDLE = -8;
constexpr LRESULT ICERR_ABORT = -10;
constexpr LRESULT ICERR_ERROR = -100;

constexpr UINT ICM_COMPRESS_GET_FORMAT = 0x4004;  // (in, out or null) -> size or error
constexpr UINT ICM_COMPRESS_GET_SIZE = 0x4005;    // (in, out) -> largest frame in bytes
constexpr UINT ICM_COMPRESS_QUERY = 0x4006;       // (in, out or null)
constexpr UINT ICM_COMPRESS_BEGIN = 0x4007;       // (in, out)
constexpr UINT ICM_COMPRESS = 0x4008;             // (ICCOMPRESS*, sizeof)
constexpr UINT ICM_COMPRESS_END = 0x4009;
constexpr UINT ICM_SET_STATUS_PROC = 0x4048;      // (ICSETSTATUSPROC*, sizeof)
constexpr UINT ICM_GETSTATE = 0x5000;             // (buffer or null, size) -> size
constexpr UINT ICM_SETSTATE = 0x5001;             // (buffer or null, size) -> bytes used
constexpr UINT ICM_GETINFO = 0x5002;              // (ICINFO*, size) -> bytes copied
constexpr UINT ICM_CONFIGURE = 0x500A;            // (parent widget or -1, ICMF_CONFIGURE_QUERY)
constexpr UINT ICM_GETDEFAULTQUALITY = 0x501E;    // (DWORD*)
constexpr UINT ICM_GETQUALITY = 0x501F;           // (DWORD*)
constexpr UINT ICM_SETQUALITY = 0x5020;           // (DWORD*)

constexpr DWORD ICMF_CONFIGURE_QUERY = 0x00000001;
constexpr DWORD ICCOMPRESS_KEYFRAME = 0x00000001;
constexpr DWORD AVIIF_KEYFRAME = 0x00000010;
constexpr DWORD ICQUALITY_HIGH = 10000;

constexpr UINT ICSTATUS_START = 0;
constexpr UINT ICSTATUS_STATUS = 1;
constexpr UINT ICSTATUS_END = 2;

// Called by a compressor while it works; a non-zero answer to ICSTATUS_STATUS
// aborts the frame (ICCompress then gives ICERR_ABORT).
using StatusProc = LONG (*)(DWORD_PTR param, UINT message, LONG value);

struct ICSETSTATUSPROC {
  DWORD dwFlags;
  DWORD_PTR lParam;
  StatusProc Status;
};

struct ICCOMPRESS {
  DWORD dwFlags;
  BITMAPINFOHEADER* lpbiOutput;
  void* lpOutput;
  const BITMAPINFOHEADER* lpbiInput;
  const void* lpInput;
  DWORD* lpckid;
  DWORD* lpdwFlags;
  LONG lFrameNum;
  DWORD dwFrameSize;
  DWORD dwQuality;
  const BITMAPINFOHEADER* lpbiPrev;
  const void* lpPrev;
};

// The index-th installed compressor of a type (only ICTYPE_VIDEO has any).
bool ICInfo(FOURCC type, DWORD index, ICINFO* info);
HIC ICOpen(FOURCC type, FOURCC handler, UINT mode);
LRESULT ICClose(HIC hic);
LRESULT ICSendMessage(HIC hic, UINT message, DWORD_PTR param1, DWORD_PTR param2);
LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD size);
// Compresses one frame: ICERR_OK with the output's biSizeImage set to the
// bytes written and *lpdwFlags holding AVIIF_KEYFRAME for key frames.
LRESULT ICCompress(HIC hic, DWORD flags, BITMAPINFOHEADER* outFormat, void* outData,
                   const BITMAPINFOHEADER* inFormat, const void* inData, DWORD* ckid,
                   DWORD* outFlags, LONG frameNumber, DWORD frameSize, DWORD quality,
                   const BITMAPINFOHEADER* prevFormat, const void* prevData);

inline LRESULT ICCompressQuery(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  return ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(in),
                       reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICCompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* in) {
  return ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(in), 0);
}
inline LRESULT ICCompressGetFormat(HIC hic, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  return ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(in),
                       reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICCompressGetSize(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  return ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, reinterpret_cast<DWORD_PTR>(in),
                       reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICCompressBegin(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  return ICSendMessage(hic, ICM_COMPRESS_BEGIN, reinterpret_cast<DWORD_PTR>(in),
                       reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICCompressEnd(HIC hic) { return ICSendMessage(hic, ICM_COMPRESS_END, 0, 0); }
inline bool ICQueryConfigure(HIC hic) {
  return ICSendMessage(hic, ICM_CONFIGURE, static_cast<DWORD_PTR>(-1), ICMF_CONFIGURE_QUERY) ==
         ICERR_OK;
}
inline LRESULT ICConfigure(HIC hic, void* parent) {
  return ICSendMessage(hic, ICM_CONFIGURE, reinterpret_cast<DWORD_PTR>(parent), 0);
}
inline LRESULT ICGetStateSize(HIC hic) { return ICSendMessage(hic, ICM_GETSTATE, 0, 0); }
inline LRESULT ICGetState(HIC hic, void* data, DWORD size) {
  return ICSendMessage(hic, ICM_GETSTATE, reinterpret_cast<DWORD_PTR>(data), size);
}
inline LRESULT ICSetState(HIC hic, const void* data, DWORD size) {
  return ICSendMessage(hic, ICM_SETSTATE, reinterpret_cast<DWORD_PTR>(data), size);
}
inline LRESULT ICGetDefaultQuality(HIC hic, DWORD* quality) {
  return ICSendMessage(hic, ICM_GETDEFAULTQUALITY, reinterpret_cast<DWORD_PTR>(quality), 0);
}

// The settings a compressor offers in its configure dialog. Values are
// integers: a number within min..max, 0/1 for a switch, or the index of a
// choice. The saved state (ICM_GETSTATE) holds exactly these values.
struct CompressorSetting {
  enum class Kind { Number, Switch, Choice };
  std::string key;    // stable name in the saved state
  std::string label;  // text for the dialog
  Kind kind = Kind::Number;
  int minimum = 0;
  int maximum = 0;
  int defaultValue = 0;
  std::vector<std::string> choices;  // labels of a Choice
};

std::vector<CompressorSetting> ICGetSettings(HIC hic);
bool ICGetSettingValue(HIC hic, const std::string& key, int* value);
// Clamps to the setting's range; false for an unknown key.
bool ICSetSettingValue(HIC hic, const std::string& key, int value);

// The dialog ICM_CONFIGURE shows. A desktop build installs one (vfw_ui);
// without it ICConfigure answers ICERR_UNSUPPORTED, while ICQueryConfigure
// still tells whether the compressor has settings.
using ConfigureDialogProc = LRESULT (*)(HIC hic, void* parent);
void ICSetConfigureDialog(ConfigureDialogProc proc);

// ---------------------------------------------------------------------------
// AVI files

struct AviFile;
struct AviStream;
using PAVIFILE = AviFile*;
using PAVISTREAM = AviStream*;

constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_CREATE = 0x1000;

constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');

struct RECT {
  LONG left, top, right, bottom;
};

struct AVISTREAMINFOA {
  FOURCC fccType;
  FOURCC fccHandler;
  DWORD dwFlags;
  DWORD dwCaps;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwScale;
  DWORD dwRate;  // dwRate / dwScale = frames per second
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwInitialFrames;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  RECT rcFrame;
  DWORD dwEditCount;
  DWORD dwFormatChangeCount;
  char szName[64];
};

constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT MakeAviError(unsigned code) {
  return static_cast<HRESULT>(0x80044000u | (code & 0xFFF));
}
constexpr HRESULT AVIERR_UNSUPPORTED = MakeAviError(101);
constexpr HRESULT AVIERR_BADFORMAT = MakeAviError(102);
constexpr HRESULT AVIERR_MEMORY = MakeAviError(103);
constexpr HRESULT AVIERR_INTERNAL = MakeAviError(104);
constexpr HRESULT AVIERR_BADFLAGS = MakeAviError(105);
constexpr HRESULT AVIERR_BADPARAM = MakeAviError(106);
constexpr HRESULT AVIERR_BADSIZE = MakeAviError(107);
constexpr HRESULT AVIERR_BADHANDLE = MakeAviError(108);
constexpr HRESULT AVIERR_FILEREAD = MakeAviError(109);
constexpr HRESULT AVIERR_FILEWRITE = MakeAviError(110);
constexpr HRESULT AVIERR_FILEOPEN = MakeAviError(111);
// A failure of the file system itself: 0x8007xxxx with the classic system
// error number (112 disk full, 5 access denied, 3 path not found, ...).
constexpr HRESULT HResultFromSystem(unsigned code) {
  return static_cast<HRESULT>(0x80070000u | (code & 0xFFFF));
}
constexpr HRESULT HRESULT_DISK_FULL = HResultFromSystem(112);

void AVIFileInit();
void AVIFileExit();
// Creates (OF_WRITE | OF_CREATE) a new AVI file; an existing one is replaced.
HRESULT AVIFileOpenA(PAVIFILE* file, const char* path, UINT mode, void* handler);
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info);
// Adds a chunk of the file's information list: ckidINFO_COMMENT ('ICMT'),
// ckidINFO_NAME ('INAM') or ckidINFO_SOFTWARE ('ISFT'), a text of `size` bytes
// (a trailing zero is dropped). Only before the stream's format is set; the same
// chunk again replaces the earlier text.
HRESULT AVIFileWriteData(PAVIFILE file, DWORD ckid, const void* data, LONG size);
constexpr DWORD ckidINFO_COMMENT = mmioFOURCC('I', 'C', 'M', 'T');
constexpr DWORD ckidINFO_NAME = mmioFOURCC('I', 'N', 'A', 'M');
constexpr DWORD ckidINFO_SOFTWARE = mmioFOURCC('I', 'S', 'F', 'T');
// `format` is a bitmap header followed by the compressor's extra data (or, for
// uncompressed frames, the colour masks).
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, const void* format, LONG size);
// A frame the disk, quota or file-size limit has no room for (with room to
// finish the file after it) is refused with HRESULT_DISK_FULL before any of
// it is written; the frames before it stay a complete movie.
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, const void* data,
                       LONG length, DWORD flags, LONG* samplesWritten, LONG* bytesWritten);
// Releasing the stream and then the file finishes the file (headers, index).
// A file created by AVIFileOpenA whose header was never written is removed.
// The results are the number of references left; a failure to finish is
// available from AVIFileLastError.
DWORD AVIStreamRelease(PAVISTREAM stream);
DWORD AVIFileRelease(PAVIFILE file);
// The result of the last finishing step of a released file (AVIERR_OK when
// the file was completed).
HRESULT AVIFileLastError();

}  // namespace vfw
