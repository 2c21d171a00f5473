// The movie toolbox: the calls a program makes to compress frames with an
// image compressor and to write them as the samples of a QuickTime movie file.
// The toolbox is the shared library libQuickTime.so; a program reaches it
// through the client layer (quicktime/QTMLClient.h), which loads the library
// by file name and forwards each call, so a program without the library still
// starts and only finds QuickTime missing.
//
// Conventions of the toolbox: results are OSErr or ComponentResult codes, 0
// meaning success; memory lives in handles (relocatable blocks reached through
// a master pointer); four-character codes are 32-bit values with the first
// character in the most significant byte ('jpeg' == 0x6A706567); strings
// handed to the toolbox by name are length-prefixed (one length byte, then the
// characters).
#pragma once

#include <cstdint>

extern "C" {

using OSErr = std::int16_t;
using OSStatus = std::int32_t;
using ComponentResult = std::int32_t;
using OSType = std::uint32_t;
using CodecType = OSType;
using FourCharCode = OSType;
using Size = std::int32_t;
using Ptr = char*;
using Handle = char**;
using Fixed = std::int32_t;
using TimeScale = std::int32_t;
using TimeValue = std::int32_t;
using CodecQ = std::uint32_t;
using CodecFlags = std::uint16_t;
using ScriptCode = std::int16_t;
using ImageSequence = std::int32_t;
using UInt8 = std::uint8_t;
using Str31 = unsigned char[32];
using Str255 = unsigned char[256];
using ConstStr255Param = const unsigned char*;

constexpr OSType FOUR_CHAR_CODE(char a, char b, char c, char d) {
  return (static_cast<OSType>(static_cast<unsigned char>(a)) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(b)) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(c)) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(d));
}

struct Rect {
  std::int16_t top, left, bottom, right;
};

// ---------------------------------------------------------------------------
// Result codes

constexpr OSErr noErr = 0;
constexpr OSErr dskFulErr = -34;
constexpr OSErr ioErr = -36;
constexpr OSErr fnfErr = -43;
constexpr OSErr paramErr = -50;
constexpr OSErr permErr = -54;
constexpr OSErr wrPermErr = -61;
constexpr OSErr memFullErr = -108;
constexpr OSErr nilHandleErr = -109;
constexpr OSErr memLockedErr = -117;
constexpr OSErr dirNFErr = -120;
constexpr OSErr userCanceledErr = -128;
constexpr OSErr badImageDescription = -2001;
constexpr OSErr badPublicMovieAtom = -2002;
constexpr OSErr invalidMedia = -2008;
constexpr OSErr invalidTrack = -2009;
constexpr OSErr invalidMovie = -2010;
constexpr OSErr invalidSampleDesc = -2011;
constexpr OSErr movieToolboxUninitialized = -2020;
constexpr OSErr qtmlDllLoadErr = -2092;
constexpr OSErr qtmlDllEntryNotFoundErr = -2093;
constexpr OSErr qtmlUninitialized = -2095;
constexpr OSErr codecErr = -8960;
constexpr OSErr noCodecErr = -8961;
constexpr OSErr codecUnimpErr = -8962;
constexpr OSErr codecSizeErr = -8963;
constexpr OSErr codecAbortErr = -8967;
constexpr OSErr codecDataVersErr = -8970;
constexpr OSErr codecBadDataErr = -8969;
constexpr OSErr codecSpoolErr = -8966;
constexpr ComponentResult badComponentInstance = static_cast<ComponentResult>(0x80008001u);
constexpr ComponentResult badComponentSelector = static_cast<ComponentResult>(0x80008002u);

// ---------------------------------------------------------------------------
// Start and stop

// Flags of InitializeQTML (accepted, not needed on this platform).
constexpr std::int32_t kInitializeQTMLNoSoundFlag = 0x00000001;
constexpr std::int32_t kInitializeQTMLUseGDIFlag = 0x00000002;
constexpr std::int32_t kInitializeQTMLDisableDirectSound = 0x00000004;

OSErr InitializeQTML(std::int32_t flags);
void TerminateQTML();
OSErr EnterMovies();
void ExitMovies();

// The toolbox's facts: gestaltQuickTime gives its version as BCD
// (0xMMmb0000: major, minor, bug-fix).
constexpr OSType gestaltQuickTime = FOUR_CHAR_CODE('q', 't', 'i', 'm');
OSErr Gestalt(OSType selector, std::int32_t* response);

// The region of the system's texts (smRegionCode): this toolbox has one, so
// what it writes into a movie is the same on every machine.
constexpr std::int16_t smRegionCode = 40;
std::int32_t GetScriptManagerVariable(std::int16_t selector);

// ---------------------------------------------------------------------------
// Memory

Handle NewHandle(Size size);
Handle NewHandleClear(Size size);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
// A locked handle keeps its block in place, so it cannot change size.
void SetHandleSize(Handle h, Size size);
void HLock(Handle h);
void HUnlock(Handle h);
// The result of the calling thread's last memory call.
OSErr MemError();

// ---------------------------------------------------------------------------
// Graphics worlds: an off-screen pixel map over memory the caller owns.

constexpr OSType k32BGRAPixelFormat = FOUR_CHAR_CODE('B', 'G', 'R', 'A');

struct PixMap {
  Ptr baseAddr;           // the first (top) row
  std::int32_t rowBytes;  // bytes from one row to the next
  Rect bounds;
  OSType pixelFormat;
  std::int16_t pixelSize;  // bits per pixel
};
using PixMapPtr = PixMap*;
using PixMapHandle = PixMap**;

struct GWorldRecord;
using GWorldPtr = GWorldRecord*;
using CTabHandle = void*;
using GDHandle = void*;
using GWorldFlags = std::uint32_t;

// A graphics world on `buffer`: `bounds` pixels of `pixelFormat` (only
// k32BGRAPixelFormat, 32 bits a pixel), rows top-down, `rowBytes` apart.
OSErr NewGWorldFromPtr(GWorldPtr* world, OSType pixelFormat, const Rect* bounds, CTabHandle cTable,
                       GDHandle device, GWorldFlags flags, Ptr buffer, std::int32_t rowBytes);
PixMapHandle GetGWorldPixMap(GWorldPtr world);
void DisposeGWorld(GWorldPtr world);

// ---------------------------------------------------------------------------
// Components: the installed image compressors

struct ComponentRecord;
using Component = ComponentRecord*;
using ComponentInstance = ComponentRecord*;  // an open instance (also accepted where a component is)
using CodecComponent = Component;
using CompressorComponent = Component;

constexpr std::int16_t kImageCodecRequestSettingsSelect = 0x000B;
constexpr std::int16_t kImageCodecGetSettingsSelect = 0x000C;
constexpr std::int16_t kImageCodecSetSettingsSelect = 0x000D;

ComponentInstance OpenComponent(Component component);
OSErr CloseComponent(ComponentInstance instance);
// Non-zero when the instance implements the routine `selector`.
std::int32_t ComponentFunctionImplemented(ComponentInstance instance, std::int16_t selector);

struct EventRecord;
struct DialogRecord;
using ModalFilterUPP = bool (*)(DialogRecord* dialog, EventRecord* event, std::int16_t* item);

// Shows the compressor's settings dialog, modal, with the settings in
// `settings` (a handle the compressor resizes); on OK the user's choices are
// written back into the handle, on Cancel it stays as it was
// (userCanceledErr). Needs a running widget application.
ComponentResult ImageCodecRequestSettings(ComponentInstance instance, Handle settings, Rect* rp,
                                          ModalFilterUPP filterProc);
// The instance's settings as a block (resizing the handle) / from a block.
ComponentResult ImageCodecGetSettings(ComponentInstance instance, Handle settings);
ComponentResult ImageCodecSetSettings(ComponentInstance instance, Handle settings);

struct CodecNameSpec {
  CodecComponent codec;
  CodecType cType;
  Str31 typeName;
  Handle name;
};

struct CodecNameSpecList {
  std::int16_t count;
  CodecNameSpec list[1];  // `count` entries
};
using CodecNameSpecListPtr = CodecNameSpecList*;

OSErr GetCodecNameList(CodecNameSpecListPtr* list, std::int16_t showAll);
OSErr DisposeCodecNameList(CodecNameSpecListPtr list);

// ---------------------------------------------------------------------------
// Compression sequences

constexpr CodecQ codecMinQuality = 0x000;
constexpr CodecQ codecLowQuality = 0x100;
constexpr CodecQ codecNormalQuality = 0x200;
constexpr CodecQ codecHighQuality = 0x300;
constexpr CodecQ codecMaxQuality = 0x3FF;
constexpr CodecQ codecLosslessQuality = 0x400;

constexpr CodecFlags codecFlagUpdatePrevious = 0x0004;

// The image description: what a movie needs to decompress a sample. The
// compressor may append extensions after the 86 bytes (growing the handle):
// each is a 32-bit big-endian size (including its 8-byte header), a type and
// the data.
#pragma pack(push, 2)
struct ImageDescription {
  std::int32_t idSize;  // the whole description with its extensions
  CodecType cType;
  std::int32_t resvd1;
  std::int16_t resvd2;
  std::int16_t dataRefIndex;
  std::int16_t version;
  std::int16_t revisionLevel;
  std::int32_t vendor;
  CodecQ temporalQuality;
  CodecQ spatialQuality;
  std::int16_t width;
  std::int16_t height;
  Fixed hRes;
  Fixed vRes;
  std::int32_t dataSize;
  std::int16_t frameCount;
  Str31 name;
  std::int16_t depth;
  std::int16_t clutID;
};
#pragma pack(pop)
static_assert(sizeof(ImageDescription) == 86);
using ImageDescriptionPtr = ImageDescription*;
using ImageDescriptionHandle = ImageDescription**;

constexpr OSType kImageDescriptionExtradata = FOUR_CHAR_CODE('x', 't', 'r', 'a');

struct ICMCompletionProcRecord;
using ICMCompletionProcRecordPtr = ICMCompletionProcRecord*;

// The largest compressed size of one frame of `srcRect`.
OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, std::int16_t colorDepth, CodecQ quality,
                            CodecType cType, CompressorComponent codec, std::int32_t* size);
// Starts a sequence; fills `desc` (resizing it for extensions). A key frame
// comes every `keyFrameRate` frames (0: only the first frame).
OSErr CompressSequenceBegin(ImageSequence* seqID, PixMapHandle src, PixMapHandle prev, const Rect* srcRect,
                            const Rect* prevRect, std::int16_t colorDepth, CodecType cType,
                            CompressorComponent codec, CodecQ spatialQuality, CodecQ temporalQuality,
                            std::int32_t keyFrameRate, CTabHandle ctable, CodecFlags flags,
                            ImageDescriptionHandle desc);
// Compresses the pixel map's current contents into `data` (room for the
// largest size); `similarity` is 0 for a key frame and 1..255 (255:
// identical) for a frame stored as a difference from the one before.
OSErr CompressSequenceFrame(ImageSequence seqID, PixMapHandle src, const Rect* srcRect, CodecFlags flags,
                            Ptr data, std::int32_t* dataSize, UInt8* similarity,
                            ICMCompletionProcRecordPtr asyncCompletionProc);
OSErr CDSequenceEnd(ImageSequence seqID);

// ---------------------------------------------------------------------------
// Files

// A file by its path on this system (paths are UTF-8, '/' separated).
struct FSSpec {
  std::int16_t vRefNum;
  std::int32_t parID;
  Str255 name;
  char path[4096];
};

// noErr for a file that exists or can be created in an existing folder;
// dirNFErr when its folder is missing.
OSErr NativePathNameToFSSpec(char* path, FSSpec* spec, std::int32_t flags);
// The same for a length-prefixed path (volume 0 and folder 0: the path is
// taken as it stands); fnfErr when the file does not exist yet (the FSSpec is
// still filled in).
OSErr FSMakeFSSpec(std::int16_t vRefNum, std::int32_t dirID, ConstStr255Param fileName, FSSpec* spec);

// ---------------------------------------------------------------------------
// Movies

struct MovieRecord;
struct TrackRecord;
struct MediaRecord;
struct UserDataRecord;
using Movie = MovieRecord*;
using Track = TrackRecord*;
using Media = MediaRecord*;
using UserData = UserDataRecord*;
using SampleDescriptionHandle = ImageDescriptionHandle;

constexpr std::int32_t createMovieFileDeleteCurFile = static_cast<std::int32_t>(0x80000000u);
constexpr std::int32_t createMovieFileDontCreateMovie = 0x40000000;
constexpr std::int32_t createMovieFileDontOpenFile = 0x20000000;
constexpr std::int32_t createMovieFileDontCreateResFile = 0x10000000;

constexpr OSType VideoMediaType = FOUR_CHAR_CODE('v', 'i', 'd', 'e');
constexpr std::int16_t mediaSampleNotSync = 1;
constexpr std::int16_t movieInDataForkResID = -1;
constexpr Fixed fixed1 = 0x00010000;

// Creates the movie file (with createMovieFileDeleteCurFile an existing one
// is replaced) and an empty movie for it.
OSErr CreateMovieFile(const FSSpec* fileSpec, OSType creator, ScriptCode scriptTag,
                      std::int32_t createMovieFileFlags, std::int16_t* resRefNum, Movie* newMovie);
// Writes the movie (its tracks' sample tables and user data) into the file.
OSErr AddMovieResource(Movie movie, std::int16_t resRefNum, std::int16_t* resId, ConstStr255Param resName);
OSErr CloseMovieFile(std::int16_t resRefNum);
void DisposeMovie(Movie movie);
// The error of the calling thread's last movie call.
OSErr GetMoviesError();

UserData GetMovieUserData(Movie movie);
OSErr AddUserDataText(UserData userData, Handle data, OSType udType, std::int32_t index,
                      std::int16_t itlRegionTag);

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, std::int16_t trackVolume);
Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType);
OSErr BeginMediaEdits(Media media);
OSErr EndMediaEdits(Media media);
// Appends samples to the media's data in the movie file; a sample the disk
// has no room for (leaving room to finish the movie) is refused with
// dskFulErr before any of it is written.
OSErr AddMediaSample(Media media, Handle dataIn, std::int32_t inOffset, std::uint32_t size,
                     TimeValue durationPerSample, SampleDescriptionHandle sampleDescription,
                     std::int32_t numberOfSamples, std::int16_t sampleFlags, TimeValue* sampleTime);
TimeValue GetMediaDuration(Media media);
OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate);

}  // extern "C"
