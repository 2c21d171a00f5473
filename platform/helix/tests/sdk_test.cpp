// The RealMedia SDK through its two exports, as a program loads it from its
// helix folder: access paths, codec enumeration, and real encoding jobs
// checked with ffprobe.
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "helix/rmsdk.h"

using namespace helix;
namespace fs = std::filesystem;

namespace {

// The build passes REELWRIGHT_BIN_DIR; the tests use the SDK folder as it lies there.
const fs::path kSdk = fs::path(REELWRIGHT_BIN_DIR) / "helix";

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable string of our own and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "rw-helix-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Returns what the command printed. Its exit status is dropped, so a tool that is missing or fails
// shows up as empty or partial output, which the callers' checks then reject.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    // Appended by length and not as a C string, because the raw video read through here contains
    // zero bytes.
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// key=value lines of ffprobe's default writer, for the first video stream and the format.
std::map<std::string, std::string> Probe(const std::string& file) {
  // With -count_frames ffprobe decodes the stream, so nb_read_frames counts frames that really
  // read back. The path stands in single quotes and must contain none itself. A file that cannot
  // be read gives an empty map, and looking up a key then yields an empty string.
  std::map<std::string, std::string> values;
  std::istringstream in(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=codec_name,width,height,nb_read_frames,r_frame_rate:"
                            "format=format_name,duration:format_tags -of default=nw=1 '" +
                            file + "' 2>/dev/null"));
  std::string line;
  while (std::getline(in, line))
    if (const auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

// The key-frame flags of the file's video packets, in order ("K" or "_").
std::string KeyFlags(const std::string& file) {
  // A packet gives one line of flags, of which the first character tells whether it is a key
  // frame. Three packets with a key frame first become "K__".
  std::istringstream in(
      Shell("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + file + "' 2>/dev/null"));
  std::string line, flags;
  while (std::getline(in, line))
    if (!line.empty()) flags += line[0] == 'K' ? 'K' : '_';
  return flags;
}

// The SDK loaded from a folder (the build's, unless another is given).
struct Sdk {
  void* runtime = nullptr;
  void* encoder = nullptr;
  SetDLLAccessPathFn setPath = nullptr;
  RMACreateRMJobFactoryFn createFactory = nullptr;

  explicit Sdk(const fs::path& base = kSdk) {
    // The runtime library is opened before the encoder library that builds on it, and closed after
    // it. RTLD_NOW makes a missing symbol fail here and not in the middle of a job. A library that
    // does not load leaves the function pointers null, and Factory then returns an empty pointer.
    runtime = dlopen((base / "libpncrt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    encoder = dlopen((base / "tools/librmse3290.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (encoder) {
      setPath = reinterpret_cast<SetDLLAccessPathFn>(dlsym(encoder, "SetDLLAccessPath"));
      createFactory = reinterpret_cast<RMACreateRMJobFactoryFn>(dlsym(encoder, "RMACreateRMJobFactory"));
    }
  }
  // Objects made by the SDK have their code in these libraries, so they must be gone by now. The
  // tests therefore declare the Sdk ahead of the factory and the jobs, as locals are destroyed in
  // reverse order.
  ~Sdk() {
    if (encoder) dlclose(encoder);
    if (runtime) dlclose(runtime);
  }
  // Builds the list SetDLLAccessPath takes: entries of the form name=folder, each ended by a zero
  // byte, with one more zero byte to close the list. For a base of /sdk the third entry reads
  // DT_EncSDK=/sdk/tools.
  static std::string PathList(const fs::path& base) {
    std::string list;
    for (const char* entry : {"DT_Plugins=plugins", "DT_Codecs=codecs", "DT_EncSDK=tools", "DT_Common=common"}) {
      const std::string e(entry);
      const auto eq = e.find('=');
      list += e.substr(0, eq + 1) + (base / e.substr(eq + 1)).string();
      list.push_back('\0');
    }
    list.push_back('\0');
    return list;
  }
  // The paths have to be accepted before a factory can be made. The temporary list lives until the
  // setPath call has returned. Any failure comes back as an empty pointer, which the tests check
  // first.
  HxPtr<IJobFactory> Factory(const fs::path& base = kSdk) {
    HxPtr<IJobFactory> f;
    if (setPath && createFactory && hxr::Succeeded(setPath(PathList(base).data()))) createFactory(f.put());
    return f;
  }
};

// Records a job's events for the test's thread to wait on. It is a plain member of Job, so Release
// only counts down and deletes nothing.
class Sink final : public IEventSink {
 public:
  HX_RESULT QueryInterface(REFIID id, void** out) override {
    if (!out) return hxr::POINTER;
    *out = nullptr;
    if (!(id == iid::EventSink)) return hxr::NOINTERFACE;
    *out = this;
    AddRef();
    return hxr::OK;
  }
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  HX_RESULT HandleEvent(std::uint32_t code, std::uint32_t v1, std::uint32_t, std::uint32_t) override {
    // The event and the result are stored under one lock before the waiters wake, so whoever sees
    // EVENT_ENCODING_FINISHED also sees its result, which arrives in v1.
    std::lock_guard lock(mutex);
    events.push_back(code);
    if (code == EVENT_ENCODING_FINISHED) result = static_cast<HX_RESULT>(v1);
    changed.notify_all();
    return hxr::OK;
  }
  // Looks through all events so far, so one that came before the call counts too. After 60 seconds
  // it gives up, and a stuck job fails the test instead of hanging it.
  bool WaitFor(std::uint32_t code) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::find(events.begin(), events.end(), code) != events.end();
    });
  }
  std::atomic<std::uint32_t> refs{1};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> events;
  HX_RESULT result = hxr::OK;
};

// What a test may vary; it changes the fields it is about and keeps the rest. Bit rates are in
// bit/s, the key-frame interval and the latency in seconds.
struct JobSettings {
  std::uint32_t width = 320, height = 240, color = COLOR_RGB24;
  double rate = 15;
  const char* encodingType = "cbr";
  std::uint32_t avg = 56000, max = 112000, quality = 75;
  double keyInterval = 10, latency = 4;
  int lossProtection = 0;
  const char* videoMode = "normal";
  std::map<std::string, std::string> metadata;
};

// Expects a working factory, which the callers have asserted. Plug-ins are chosen by the strings
// put in here, before the object itself is created.
HxPtr<IPropertyContainer> Bag(IJobFactory* f, std::initializer_list<std::pair<const char*, const char*>> strings) {
  HxPtr<IPropertyContainer> bag;
  f->CreateObject(iid::PropertyBag, bag.put_void());
  for (const auto& [k, v] : strings) bag->SetString(k, v);
  return bag;
}

// A job set up the way a program records: input with its pin, one output
// profile with a file destination, a media profile with one audience of one
// video stream.
struct Job {
  // First, so it outlives the job whose event manager holds it.
  Sink sink;
  HxPtr<IEncodingJob> job;
  HxPtr<ISampleDelivery> pin;
  HxPtr<IVideoStream> stream;
  HxPtr<IDestination> destination;
  // Set by the last step of Build, so Deliver and Finish may be called only after Build has
  // succeeded.
  HxPtr<ISampleAllocator> allocator;
  JobSettings settings;
  std::string startError;  // why Start refused the set-up

  // Puts the job together from the input down to the stream, starts it and waits until it runs. It
  // returns the first failure among the steps it checks. The results of the plain property setters
  // are not looked at; an unknown video mode, for one, comes out when Start refuses the job.
  HX_RESULT Build(IJobFactory* f, const std::string& path, const JobSettings& s) {
    settings = s;
    HX_RESULT r = f->CreateObject(iid::EncodingJob, job.put_void());
    if (hxr::Failed(r)) return r;
    HxPtr<IEventManager> events;
    job->GetEventManager(events.put());
    // Before Start, or the started event could pass before anyone listens and the wait below would
    // run into its time limit.
    events->Subscribe(&sink);

    HxPtr<IPropertyContainer> inputBag = Bag(f, {{"pluginType", "mediaSinkInput"}});
    inputBag->SetBool("isRealTime", 0);
    HxPtr<IInput> input;
    if (hxr::Failed(r = f->CreateObjectWithProperties(iid::Input, inputBag.get(), input.put_void(), 0, 0))) return r;
    job->SetInput(input.get());
    HxPtr<IUnknown> pinObject;
    input->GetPinByName("videoInputPin", pinObject.put());
    // One pin object answers for two interfaces: this one takes the samples, the one asked for
    // below describes their format.
    pinObject.As(iid::SampleDelivery, pin);
    pin->Enable(1);
    HxPtr<IVideoPinFormat> format;
    pinObject.As(iid::VideoFormat, format);
    // The format has to match what Deliver computes from the same settings, since the size of a
    // sample follows from it.
    if (hxr::Failed(r = format->SetFrameSize(s.width, s.height))) return r;
    if (hxr::Failed(r = format->SetColorFormat(s.color))) return r;
    if (hxr::Failed(r = format->SetFrameRate(s.rate))) return r;

    HxPtr<IOutputProfile> output;
    f->CreateObjectWithProperties(iid::OutputProfile, nullptr, output.put_void(), 0, 0);
    job->AddOutputProfile(output.get());
    HxPtr<IPropertyContainer> destBag =
        Bag(f, {{"pluginType", "fileDestination"}, {"pluginName", "rn-file-realmedia"}, {"filename", path.c_str()}});
    if (hxr::Failed(r = f->CreateObjectWithProperties(iid::Destination, destBag.get(), destination.put_void(), 0, 0)))
      return r;
    output->AddDestination(destination.get());

    HxPtr<IMediaProfile> media;
    f->CreateObjectWithProperties(iid::MediaProfile, nullptr, media.put_void(), 0, 0);
    output->SetMediaProfile(media.get());
    media->SetString("videoMode", s.videoMode);
    media->SetBool("disableAudio", 1);
    HxPtr<IAudience> audience;
    f->CreateObjectWithProperties(iid::Audience, nullptr, audience.put_void(), 0, 0);
    audience->SetUInt("avgBitrate", s.avg);
    audience->SetUInt("maxBitrate", s.max);
    HxPtr<IPropertyContainer> streamBag =
        Bag(f, {{"pluginType", "videoStream"}, {"pluginName", "rn-videocodec-realvideo"}});
    if (hxr::Failed(r = f->CreateObjectWithProperties(iid::VideoStream, streamBag.get(), stream.put_void(), 0, 0)))
      return r;
    stream->SetString("encodingType", s.encodingType);
    stream->SetString("codecName", "rvg2svt");
    stream->SetDouble("maxKeyFrameInterval", s.keyInterval);
    stream->SetDouble("maxStartupLatency", s.latency);
    stream->SetUInt("quality", s.quality);
    stream->SetBool("enableLossProtection", s.lossProtection);
    audience->AddStream(stream.get());
    media->AddAudience(audience.get());
    if (!s.metadata.empty()) {
      HxPtr<IPropertyContainer> meta;
      job->GetMetadata(meta.put());
      for (const auto& [k, v] : s.metadata) meta->SetString(k.c_str(), v.c_str());
    }
    // The reason is copied into a string of our own, so a test can still print it whatever becomes
    // of the job's text. It starts as an empty string in case no text is given.
    if (hxr::Failed(r = job->Start(0))) {
      const char* why = "";
      job->GetLastErrorText(&why);
      startError = why;
      return r;
    }
    if (!sink.WaitFor(EVENT_ENCODING_STARTED)) return hxr::FAIL;
    return f->CreateObject(iid::SampleAllocator, allocator.put_void());
  }

  // Delivers one frame, filled by `fill(x, y-from-top, bytes)` at the pin's format.
  template <class Fill> HX_RESULT Deliver(std::uint32_t n, Fill fill) {
    const std::uint32_t bpp = settings.color == COLOR_RGB24 ? 24 : settings.color == COLOR_RGB32 ? 32 : 16;
    // Rows are padded to whole groups of 4 bytes. At 101 pixels of 24 bits, (2424 + 31) / 32 * 4
    // gives 304 bytes for 303 bytes of pixels.
    const std::uint32_t stride = (settings.width * bpp + 31) / 32 * 4;
    HxPtr<ISample> sample;
    HX_RESULT r = allocator->AllocateSample(stride * settings.height, sample.put());
    if (hxr::Failed(r)) return r;
    auto* bits = static_cast<std::uint8_t*>(sample->GetDataPointer());
    // The first row in memory is the bottom of the picture. With 240 rows, y = 0 is passed to fill
    // as 239, so the fill functions can count from the top. Padding bytes at the end of a row are
    // left as they are.
    for (std::uint32_t y = 0; y < settings.height; ++y)
      for (std::uint32_t x = 0; x < settings.width; ++x)
        fill(x, settings.height - 1 - y, bits + y * stride + x * (bpp / 8));
    // Both ends come from the frame number and not from a running sum, so rounding does not build
    // up, and a frame ends where the next one starts. At 15 frames a second frame 1 runs from 66
    // to 133 ms.
    sample->SetTime(static_cast<std::int64_t>(n * 1000 / settings.rate),
                    static_cast<std::int64_t>((n + 1) * 1000 / settings.rate));
    return pin->DeliverSample(sample.get());
  }
  // Ends the stream with an empty sample that carries the end flag, then waits for the job's own
  // verdict. The result is the delivery's failure, the encoder's result, or FAIL if no finished
  // event comes in time.
  HX_RESULT Finish(std::uint32_t frames) {
    HxPtr<ISample> sample;
    allocator->AllocateSample(0, sample.put());
    sample->SetFlags(SAMPLE_END_OF_STREAM);
    // The end mark sits where the last frame ends: 30 frames at 15 a second give 2000 ms. Start
    // and end are equal, which SetTime accepts.
    const auto t = static_cast<std::int64_t>(frames * 1000 / settings.rate);
    sample->SetTime(t, t);
    const HX_RESULT r = pin->DeliverSample(sample.get());
    if (hxr::Failed(r)) return r;
    return sink.WaitFor(EVENT_ENCODING_FINISHED) ? sink.result : hxr::FAIL;
  }
};

// A moving gradient in 24-bit BGR.
auto Moving(std::uint32_t n) {
  // The frame number is captured by value because the lambda outlives this call. The values wrap
  // at 256, and blue moves on by 4 a frame, so each frame differs from the one before.
  return [n](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(x + n * 4);
    p[1] = static_cast<std::uint8_t>(y * 2);
    p[2] = static_cast<std::uint8_t>((x ^ y) + n);
  };
}

}  // namespace

TEST(HelixSdk, AccessPathsMustNameTheFourFolders) {
  Sdk sdk;
  ASSERT_TRUE(sdk.setPath && sdk.createFactory) << "both exports of " << kSdk / "tools/librmse3290.so";
  IJobFactory* factory = nullptr;
  // This must come before the first setPath call, as it checks the library while it has no paths
  // yet.
  EXPECT_EQ(sdk.createFactory(&factory), hxr::NOT_INITIALIZED) << "no factory before the paths";
  EXPECT_EQ(factory, nullptr);

  std::string list = Sdk::PathList(kSdk);
  struct Case {
    const char* what;
    std::string list;
    HX_RESULT result;
  };
  // The cut leaves three entries, the last with its own zero byte; the one added here closes the
  // list.
  std::string noCommon = list.substr(0, list.find("DT_Common")) + std::string(1, '\0');
  std::string badCodecs = list;
  // Seven characters are replaced, the length of "/codecs", so the rest of the list stays intact.
  badCodecs.replace(badCodecs.find("/codecs"), 7, "/nowhere");
  const Case cases[] = {
      {"all four", list, hxr::OK},
      {"without DT_Common", noCommon, hxr::INVALID_PATH},
      {"a codecs folder that does not exist", badCodecs, hxr::INVALID_PATH},
      {"an entry without '='", std::string("DT_Plugins") + '\0' + '\0', hxr::INVALIDARG},
  };
  // The lists are std::string because they contain zero bytes, at which a C string would end. A
  // missing folder and a malformed entry are told apart by their codes.
  for (const Case& c : cases) EXPECT_EQ(sdk.setPath(c.list.data()), c.result) << c.what;
  // The valid list went in first and three refused ones followed. That a factory can still be made
  // shows that a refused list does not undo an accepted one.
  ASSERT_EQ(sdk.createFactory(&factory), hxr::OK);
  factory->Release();
}

TEST(HelixSdk, ListsOnlyTheCodecsItCanEncode) {
  // A copy of the SDK whose codecs folder also describes a codec FFmpeg has
  // no encoder for, and one of another plug-in.
  TempDir dir;
  // A copy, because the test adds files to the codecs folder. The folder is declared before the
  // Sdk, so the libraries are closed before it is deleted.
  fs::copy(kSdk, dir.path(), fs::copy_options::recursive);
  // The stream is a temporary and closes at the end of the statement, so the description is on
  // disk before the SDK looks for it.
  std::ofstream(dir.path() / "codecs/rv9.codec") << "plugin=rn-videocodec-realvideo\nencoder=rv40\n";
  // Its encoder is one that FFmpeg does have, so the plug-in name alone keeps this codec out of
  // the list.
  std::ofstream(dir.path() / "codecs/cook.codec") << "plugin=rn-audiocodec-realaudio\nencoder=rv20\n";
  Sdk sdk(dir.path());
  HxPtr<IJobFactory> f = sdk.Factory(dir.path());
  ASSERT_TRUE(f);
  HxPtr<ICodecEnum> codecs;
  ASSERT_EQ(f->CreateObject(iid::CodecEnumObject, codecs.put_void()), hxr::OK);
  HxPtr<IPropertyContainer> filter = Bag(f.get(), {{"pluginType", "videoStream"}, {"pluginName", "rn-videocodec-realvideo"}});
  HxPtr<ICodecList> list;
  ASSERT_EQ(codecs->GetCodecs(filter.get(), list.put()), hxr::OK);
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
    HxPtr<IPropertyContainer> item;
    ASSERT_EQ(list->GetItem(i, item.put()), hxr::OK);
    const char* name = nullptr;
    ASSERT_EQ(item->GetString("codecName", &name), hxr::OK);
    names.push_back(name);
  }
  // Comparing the whole vector also catches a codec listed twice or one too many.
  EXPECT_EQ(names, std::vector<std::string>{"rvg2svt"});

  // A stream naming the codec that cannot be encoded is refused.
  HxPtr<IPropertyContainer> streamBag = Bag(f.get(), {{"pluginType", "videoStream"}, {"pluginName", "rn-videocodec-realvideo"}});
  HxPtr<IVideoStream> stream;
  f->CreateObjectWithProperties(iid::VideoStream, streamBag.get(), stream.put_void(), 0, 0);
  stream->SetString("codecName", "rv9");
  // Setting the name does not have to fail; it is Validate that must refuse it, with a text that
  // names the codec.
  EXPECT_EQ(stream->Validate(), hxr::INCOMPLETE_SETUP);
  const char* why = "";
  stream->GetLastErrorText(&why);
  EXPECT_NE(std::string(why).find("rv9"), std::string::npos) << why;
}

TEST(HelixSdk, UnknownPluginsAreRefused) {
  Sdk sdk;
  HxPtr<IJobFactory> f = sdk.Factory();
  ASSERT_TRUE(f);
  struct Case {
    GUID id;
    const char* type;
    const char* plugin;
    HX_RESULT result;
  };
  // Destination and stream each have a good pair, then pairs where one part is wrong: an unknown
  // plug-in, or a plug-in of another kind. A name with folders in it is refused though it ends in
  // a valid one. The media sink input is accepted with an empty plug-in name.
  const Case cases[] = {
      {iid::Destination, "fileDestination", "rn-file-realmedia", hxr::OK},
      {iid::Destination, "fileDestination", "rn-file-other", hxr::NO_PLUGIN},
      {iid::Destination, "videoStream", "rn-videocodec-realvideo", hxr::NO_PLUGIN},
      {iid::Destination, "fileDestination", "../plugins/rn-file-realmedia", hxr::NO_PLUGIN},
      {iid::VideoStream, "videoStream", "rn-videocodec-realvideo", hxr::OK},
      {iid::VideoStream, "videoStream", "rn-file-realmedia", hxr::NO_PLUGIN},
      {iid::Input, "mediaSinkInput", "", hxr::OK},
      {iid::Input, "networkInput", "", hxr::NO_PLUGIN},
  };
  for (const Case& c : cases) {
    HxPtr<IPropertyContainer> bag = Bag(f.get(), {{"pluginType", c.type}, {"pluginName", c.plugin}});
    // Declared inside the loop so that the object of one case is released before the next is made.
    HxPtr<IUnknown> object;
    EXPECT_EQ(f->CreateObjectWithProperties(c.id, bag.get(), object.put_void(), 0, 0), c.result)
        << c.type << " " << c.plugin;
  }
}

TEST(HelixSdk, EncodesRealVideoIntoARealMediaFile) {
  Sdk sdk;
  HxPtr<IJobFactory> f = sdk.Factory();
  ASSERT_TRUE(f);
  TempDir dir;
  const std::string path = dir.File("waves.rm");
  Job job;
  JobSettings s;
  // The description is expected back as the file's comment tag, as the checks at the end show; the
  // other three keep their names.
  s.metadata = {{"Title", "T"}, {"Author", "A"}, {"Copyright", "C"}, {"Description", "D"}};
  ASSERT_EQ(job.Build(f.get(), path, s), hxr::OK);
  const char* actual = nullptr;
  ASSERT_EQ(job.destination->GetString("actualOutputFilename", &actual), hxr::OK);
  EXPECT_EQ(std::string(actual), path);
  // The job's set-up is locked while it encodes.
  EXPECT_EQ(job.stream->SetUInt("quality", 10), hxr::LOCKED);
  for (std::uint32_t n = 0; n < 30; ++n) ASSERT_EQ(job.Deliver(n, Moving(n)), hxr::OK) << n;
  ASSERT_EQ(job.Finish(30), hxr::OK);
  // The whole list is compared, so a repeated event or an extra one between the two fails as well.
  EXPECT_EQ(job.sink.events, (std::vector<std::uint32_t>{EVENT_ENCODING_STARTED, EVENT_ENCODING_FINISHED}));
  std::uint32_t state = 0;
  job.job->GetState(&state);
  EXPECT_EQ(state, JOB_FINISHED);
  EXPECT_EQ(job.stream->SetUInt("quality", 10), hxr::OK) << "unlocked once finished";

  auto p = Probe(path);
  EXPECT_EQ(p["format_name"], "rm");
  EXPECT_EQ(p["codec_name"], "rv20");
  EXPECT_EQ(p["width"], "320");
  EXPECT_EQ(p["height"], "240");
  EXPECT_EQ(p["nb_read_frames"], "30");
  EXPECT_EQ(p["r_frame_rate"], "15/1");
  // 30 frames at 15 a second last 2 seconds. An absent duration is read as 0, because std::stod
  // throws on an empty string and would hide the other results.
  EXPECT_NEAR(std::stod(p["duration"].empty() ? "0" : p["duration"]), 2.0, 0.01);
  EXPECT_EQ(p["TAG:title"], "T");
  EXPECT_EQ(p["TAG:author"], "A");
  EXPECT_EQ(p["TAG:copyright"], "C");
  EXPECT_EQ(p["TAG:comment"], "D");
}

TEST(HelixSdk, KeyFramesFollowTheIntervalInSeconds) {
  Sdk sdk;
  HxPtr<IJobFactory> f = sdk.Factory();
  ASSERT_TRUE(f);
  TempDir dir;
  struct Case {
    double rate, interval;
    std::uint32_t frames;
    const char* flags;
  };
  // The distance between key frames is the interval times the rate, rounded: 1.0 s at 10 a second
  // is 10 frames, 0.4 s at 5 a second is 2. In the second case it is 150 frames, more than the 20
  // sent, so the first frame remains the only key frame.
  const Case cases[] = {
      {10, 1.0, 25, "K_________K_________K____"},
      {15, 10.0, 20, "K___________________"},
      {5, 0.4, 6, "K_K_K_"},
  };
  for (const Case& c : cases) {
    // The same name in each round: opening the file for a new job empties it, so the flags read
    // are those of the current case.
    const std::string path = dir.File("k.rm");
    Job job;
    JobSettings s;
    s.rate = c.rate;
    s.keyInterval = c.interval;
    s.avg = 300000;
    s.max = 600000;
    ASSERT_EQ(job.Build(f.get(), path, s), hxr::OK);
    for (std::uint32_t n = 0; n < c.frames; ++n) ASSERT_EQ(job.Deliver(n, Moving(n)), hxr::OK);
    ASSERT_EQ(job.Finish(c.frames), hxr::OK);
    EXPECT_EQ(KeyFlags(path), c.flags) << c.rate << " fps, every " << c.interval << " s";
  }
}

TEST(HelixSdk, BitRatesAndEncodingTypesShapeTheFile) {
  Sdk sdk;
  HxPtr<IJobFactory> f = sdk.Factory();
  ASSERT_TRUE(f);
  TempDir dir;
  // A moving picture with fine detail: it costs what the rate allows.
  const auto busy = [](std::uint32_t n) {
    return [n](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
      // A hash of the position gives noise that looks random but is the same on each run. It
      // contributes 5 bits to a channel, on top of a pattern that moves 3 pixels a frame.
      std::uint32_t v = ((x + n * 3) * 73856093u) ^ (y * 19349663u);
      v ^= v >> 13;
      p[0] = static_cast<std::uint8_t>(((x + n * 3) * 2) ^ (v & 0x1F));
      p[1] = static_cast<std::uint8_t>(y * 2 + (v >> 8 & 0x1F));
      p[2] = static_cast<std::uint8_t>(((x ^ y) + n * 5) ^ (v >> 16 & 0x1F));
    };
  };
  // Encodes 40 frames at 10 a second, which is 4 seconds, and returns the size of the file. The
  // checks are EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a
  // function that returns one.
  const auto size = [&](const char* type, std::uint32_t avg, std::uint32_t quality) {
    // Type, rate and quality are all in the name, so no two calls share a file.
    const std::string path = dir.File(std::string(type) + std::to_string(avg) + "-" + std::to_string(quality) + ".rm");
    Job job;
    JobSettings s;
    s.encodingType = type;
    s.avg = avg;
    s.max = avg * 2;
    s.quality = quality;
    s.rate = 10;
    EXPECT_EQ(job.Build(f.get(), path, s), hxr::OK);
    for (std::uint32_t n = 0; n < 40; ++n) EXPECT_EQ(job.Deliver(n, busy(n)), hxr::OK);
    EXPECT_EQ(job.Finish(40), hxr::OK);
    EXPECT_EQ(Probe(path)["nb_read_frames"], "40") << path;
    return static_cast<double>(fs::file_size(path));
  };
  // Four seconds at 150 kbit/s is 75 KB, at 800 kbit/s 400 KB: the rate
  // control keeps near both.
  const double low = size("cbr", 150000, 75), high = size("cbr", 800000, 75);
  // The bounds are 52500 to 97500 bytes here and 280000 to 520000 below. They apply to the whole
  // file, so the container's own bytes count too.
  EXPECT_NEAR(low, 75000.0, 0.3 * 75000);
  EXPECT_NEAR(high, 400000.0, 0.3 * 400000);
  const double vbr = size("vbrBitrate", 400000, 75);
  // 400 kbit/s over 4 seconds is about 200 KB, against about 75 KB for the low file, which leaves
  // room for both to stray.
  EXPECT_GT(vbr, 2 * low);
  // The average rate is the same for both. Quality 100 maps to quantiser 2 and quality 1 to 2 + 99
  // * 29 / 99 = 31, so the difference in size comes from the quality alone.
  const double best = size("vbrQuality", 50000, 100), worst = size("vbrQuality", 50000, 1);
  EXPECT_GT(best, 3 * worst) << "quality decides the size, not the average rate";
}

TEST(HelixSdk, LossProtectionAndVideoModesKeepEveryFrame) {
  Sdk sdk;
  HxPtr<IJobFactory> f = sdk.Factory();
  ASSERT_TRUE(f);
  TempDir dir;
  const auto size = [&](int loss, const char* mode) {
    const std::string path = dir.File(std::string(mode) + std::to_string(loss) + ".rm");
    Job job;
    JobSettings s;
    s.encodingType = "vbrQuality";
    // Quality 50 maps to quantiser 2 + 50 * 29 / 99 = 16, which lies above the limits the encoder
    // sets for sharp (12) and slideshow (8).
    s.quality = 50;
    s.lossProtection = loss;
    s.videoMode = mode;
    EXPECT_EQ(job.Build(f.get(), path, s), hxr::OK) << job.startError;
    for (std::uint32_t n = 0; n < 10; ++n) EXPECT_EQ(job.Deliver(n, Moving(n)), hxr::OK);
    EXPECT_EQ(job.Finish(10), hxr::OK);
    EXPECT_EQ(Probe(path)["nb_read_frames"], "10") << path;
    return fs::file_size(path);
  };
  const auto plain = size(0, "normal");
  // With loss protection every frame still reads back.
  EXPECT_GT(size(1, "normal"), 0u);
  // A sharp picture costs more than a normal one at the same quality setting
  // only where the quantiser would go above the mode's limit; it never costs less.
  EXPECT_GE(size(0, "sharp"), plain);
  EXPECT_GE(size(0, "slideshow"), plain);
  // An unknown mode does not start.
  Job bad;
  JobSettings s;
  s.videoMode = "fast";
  // The mode is passed on as it is and refused by Start, which is why the reason can be read from
  // startError.
  EXPECT_EQ(bad.Build(f.get(), dir.File("bad.rm"), s), hxr::INCOMPLETE_SETUP);
  EXPECT_NE(bad.startError.find("fast"), std::string::npos) << bad.startError;
}

TEST(HelixSdk, EveryColourFormatKeepsItsColours) {
  Sdk sdk;
  HxPtr<IJobFactory> f = sdk.Factory();
  ASSERT_TRUE(f);
  TempDir dir;
  // Top half orange (255, 128, 0), bottom half blue-green (0, 96, 224); rows bottom-up.
  struct Case {
    std::uint32_t color;
    const char* name;
  };
  for (const Case c : {Case{COLOR_RGB24, "24"}, Case{COLOR_RGB32, "32"}, Case{COLOR_RGB555, "555"},
                       Case{COLOR_RGB565, "565"}}) {
    const std::string path = dir.File(std::string("c") + c.name + ".rm");
    Job job;
    JobSettings s;
    s.color = c.color;
    s.width = 64;
    // Both sides are multiples of 4, so the picture is coded at its own size and the rows read
    // back are the rows sent in. The colours meet at row 24.
    s.height = 48;
    s.avg = 500000;
    s.max = 1000000;
    ASSERT_EQ(job.Build(f.get(), path, s), hxr::OK) << c.name;
    const auto fill = [&](std::uint32_t, std::uint32_t top, std::uint8_t* p) {
      const int r = top < 24 ? 255 : 0, g = top < 24 ? 128 : 96, b = top < 24 ? 0 : 224;
      switch (c.color) {
        case COLOR_RGB24: p[0] = b; p[1] = g; p[2] = r; break;
        case COLOR_RGB32: p[0] = b; p[1] = g; p[2] = r; p[3] = 0; break;
        case COLOR_RGB555: {
          // Five bits a channel with red on top, stored low byte first. Orange gives 31 << 10 | 16
          // << 5 = 0x7E00, so the bytes are 00 7E.
          const std::uint16_t v = static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
          p[0] = v & 0xFF; p[1] = v >> 8;
          break;
        }
        default: {
          // Green has six bits here and red moves up by one. Orange gives 31 << 11 | 32 << 5 =
          // 0xFC00, so the bytes are 00 FC.
          const std::uint16_t v = static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
          p[0] = v & 0xFF; p[1] = v >> 8;
        }
      }
    };
    for (std::uint32_t n = 0; n < 3; ++n) ASSERT_EQ(job.Deliver(n, fill), hxr::OK);
    ASSERT_EQ(job.Finish(3), hxr::OK);
    const std::string raw = Shell("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    // One frame at 3 bytes a pixel is 9216 bytes. This also catches a failed ffmpeg run, whose
    // output would be empty, before the pixels are read.
    ASSERT_EQ(raw.size(), 64u * 48 * 3) << c.name;
    const auto at = [&](int x, int y) {
      // ffmpeg was asked for red first, while the 24-bit samples sent in have blue first.
      const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data()) + (y * 64 + x) * 3;
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // One point well inside each half, away from the edge at row 24, where coding blurs the
    // colours. A picture stored upside down would swap the two.
    const std::array<int, 3> top = at(32, 8), bottom = at(32, 40);
    const std::array<int, 3> wantTop{255, 128, 0}, wantBottom{0, 96, 224};
    for (int i = 0; i < 3; ++i) {
      // The margin allows for the bits lost in the 16-bit formats, the conversion to YUV and the
      // coding itself. Red and blue exchanged would miss it by far: 255 against 0 in the top half.
      EXPECT_NEAR(top[i], wantTop[i], 20) << c.name << " top channel " << i;
      EXPECT_NEAR(bottom[i], wantBottom[i], 20) << c.name << " bottom channel " << i;
    }
  }
}

TEST(HelixSdk, OddFrameSizesAreCodedAtTheNearestMultipleOfFour) {
  Sdk sdk;
  HxPtr<IJobFactory> f = sdk.Factory();
  ASSERT_TRUE(f);
  TempDir dir;
  const std::string path = dir.File("odd.rm");
  Job job;
  JobSettings s;
  // (101 + 2) / 4 * 4 is 100 and (33 + 2) / 4 * 4 is 32. The odd width also means padded rows, 304
  // bytes for 303 of pixels, so the row length is tested along with the scaling.
  s.width = 101;
  s.height = 33;
  ASSERT_EQ(job.Build(f.get(), path, s), hxr::OK);
  for (std::uint32_t n = 0; n < 4; ++n) ASSERT_EQ(job.Deliver(n, Moving(n)), hxr::OK);
  ASSERT_EQ(job.Finish(4), hxr::OK);
  auto p = Probe(path);
  EXPECT_EQ(p["width"], "100");
  EXPECT_EQ(p["height"], "32");
  EXPECT_EQ(p["nb_read_frames"], "4");
}

TEST(HelixSdk, AFrameAboveThePacketLimitIsRefusedClearly) {
  Sdk sdk;
  HxPtr<IJobFactory> f = sdk.Factory();
  ASSERT_TRUE(f);
  TempDir dir;
  const std::string path = dir.File("huge.rm");
  Job job;
  JobSettings s;
  s.width = 4096;
  s.height = 2160;
  ASSERT_EQ(job.Build(f.get(), path, s), hxr::OK) << job.startError;
  // Noise: even the coarsest quantiser leaves more than 64 KB a frame.
  const auto noise = [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    std::uint32_t v = (x * 73856093u) ^ (y * 19349663u);
    // The product wraps at 32 bits, which mixes the bits well. The frame number plays no part, so
    // the frames are equal and the first one, a key frame, has to carry the noise.
    v *= 0x5bd1e995u;
    p[0] = static_cast<std::uint8_t>(v >> 3);
    p[1] = static_cast<std::uint8_t>(v >> 11);
    p[2] = static_cast<std::uint8_t>(v >> 19);
  };
  HX_RESULT r = hxr::OK;
  std::uint32_t n = 0;
  // Stops at the first refusal. The job may take a sample before it has encoded it, so the failure
  // can also come later, from Finish; the check below accepts either place.
  for (; n < 4 && hxr::Succeeded(r); ++n) r = job.Deliver(n, noise);
  const HX_RESULT finished = job.Finish(n);
  EXPECT_EQ(hxr::Failed(r) ? r : finished, hxr::FRAME_TOO_LARGE);
  // A start value that four frames cannot reach, so a count that was not filled in would not match
  // the file's.
  std::uint32_t written = 99;
  HX_RESULT error = hxr::OK;
  job.job->GetProgress(&written, &error);
  EXPECT_EQ(error, hxr::FRAME_TOO_LARGE);
  auto p = Probe(path);
  EXPECT_EQ(p["format_name"], "rm") << "the file still closes";
  // ffprobe counts no frames as "N/A".
  EXPECT_EQ(p["nb_read_frames"] == "N/A" ? "0" : p["nb_read_frames"], std::to_string(written));
}

TEST(HelixSdk, AnEmptyStreamStillFinishesTheFile) {
  Sdk sdk;
  HxPtr<IJobFactory> f = sdk.Factory();
  ASSERT_TRUE(f);
  TempDir dir;
  const std::string path = dir.File("empty.rm");
  Job job;
  ASSERT_EQ(job.Build(f.get(), path, JobSettings{}), hxr::OK);
  // No frame was sent, so the end mark is at 0 ms. The header and the closing parts must still
  // make a file that ffprobe recognises.
  ASSERT_EQ(job.Finish(0), hxr::OK);
  EXPECT_EQ(job.sink.events, (std::vector<std::uint32_t>{EVENT_ENCODING_STARTED, EVENT_ENCODING_FINISHED}));
  EXPECT_EQ(Probe(path)["format_name"], "rm");
  // Nothing more is taken once the stream has ended.
  EXPECT_TRUE(hxr::Failed(job.Deliver(0, Moving(0))));
}

TEST(HelixSdk, AnIncompleteJobDoesNotStart) {
  Sdk sdk;
  HxPtr<IJobFactory> f = sdk.Factory();
  ASSERT_TRUE(f);
  HxPtr<IEncodingJob> job;
  ASSERT_EQ(f->CreateObject(iid::EncodingJob, job.put_void()), hxr::OK);
  // A job straight from the factory. The text is compared in full, as it is what a user gets to
  // see.
  EXPECT_EQ(job->Start(0), hxr::INCOMPLETE_SETUP);
  const char* why = "";
  job->GetLastErrorText(&why);
  EXPECT_STREQ(why, "the job has no input");

  TempDir dir;
  Job unwritable;
  // A missing parent folder must come back as exactly this code and not as a general failure, so a
  // caller can tell the user what is wrong. The cast brings the unsigned literal to the result
  // type.
  EXPECT_EQ(unwritable.Build(f.get(), dir.File("no/such/folder.rm"), JobSettings{}), static_cast<HX_RESULT>(0x80070003u));
}

TEST(HelixSdk, AFullDiskKeepsEveryWholeFrame) {
  Sdk sdk;
  HxPtr<IJobFactory> f = sdk.Factory();
  ASSERT_TRUE(f);
  TempDir dir;
  const std::string path = dir.File("full.rm");
  // The file-size limit stands in for a full disk: writes past it fail with EFBIG.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  // The limit holds for the whole process and is inherited by the ffprobe it starts, so the old
  // one is kept and put back before the file is examined.
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limited = old;
  // The soft limit alone is lowered to 204800 bytes. The hard limit stays, or an ordinary user
  // could not raise it again.
  limited.rlim_cur = 200 << 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  Job job;
  JobSettings s;
  s.avg = 2000000;
  s.max = 4000000;
  // At quality 100 the quantiser is 2, so noise makes large frames and the limit is met well
  // before 200 of them.
  s.encodingType = "vbrQuality";
  s.quality = 100;
  HX_RESULT r = job.Build(f.get(), path, s);
  std::uint32_t delivered = 0;
  const auto noise = [](std::uint32_t n) {
    return [n](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
      // The frame number goes into the hash, so no frame can be predicted from the one before and
      // each costs its full size.
      std::uint32_t v = (x * 73856093u) ^ (y * 19349663u) ^ (n * 83492791u);
      v *= 0x5bd1e995u;
      p[0] = static_cast<std::uint8_t>(v >> 3);
      p[1] = static_cast<std::uint8_t>(v >> 11);
      p[2] = static_cast<std::uint8_t>(v >> 19);
    };
  };
  if (hxr::Succeeded(r)) {
    // Ends with the first refused frame; delivered counts those accepted, which places the end
    // mark.
    for (std::uint32_t n = 0; n < 200 && hxr::Succeeded(r); ++n) {
      r = job.Deliver(n, noise(n));
      if (hxr::Succeeded(r)) ++delivered;
    }
    // Called after a failure as well, since this is what closes the file with the frames it has.
    // The first error is kept, and the result of Finish counts only if all deliveries went well.
    const HX_RESULT finished = job.Finish(delivered);
    if (hxr::Succeeded(r)) r = finished;
  }
  // The lines since the limit was set use no ASSERT, which would leave the test early and keep the
  // limit for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(r, hxr::DISK_FULL);
  std::uint32_t written = 0;
  HX_RESULT error = hxr::OK;
  job.job->GetProgress(&written, &error);
  EXPECT_EQ(error, hxr::DISK_FULL);
  // Some frames must have gone in first, or the test would show a job that failed at once and not
  // one cut short.
  EXPECT_GT(written, 2u);
  EXPECT_LE(fs::file_size(path), std::uintmax_t{200} << 10);
  auto p = Probe(path);
  EXPECT_EQ(p["codec_name"], "rv20");
  // The encoder makes room for a packet and for the index before the muxer sees it, so a refused
  // frame leaves no partial packet and the count in the file equals the job's.
  EXPECT_EQ(p["nb_read_frames"], std::to_string(written)) << "every frame that was written reads back";
}

// Callers rely on the method numbers of the interfaces. In the Itanium C++
// ABI a pointer to a virtual member holds 1 + its byte offset in the vtable.
template <class M> std::size_t Slot(M member) {
  // A pointer to a member function takes two words: the first as described above, the second an
  // adjustment of the object pointer, which is not used here.
  std::uintptr_t raw[2];
  static_assert(sizeof(member) == sizeof raw);
  // The bytes are copied because a member pointer cannot be cast to an integer.
  std::memcpy(raw, &member, sizeof raw);
  // For the fourth virtual function, with 8-byte pointers, the first word is 1 + 24 = 25, and (25
  // - 1) / 8 gives 3.
  return (raw[0] - 1) / sizeof(void*);
}

TEST(HelixSdk, MethodNumbersAreThoseCallersUse) {
  struct Case {
    std::size_t slot, want;
    const char* what;
  };
  // Numbers count from 0, and the first three belong to QueryInterface, AddRef and Release, so an
  // interface's own methods start at 3 at the earliest. A virtual method added or moved in an
  // interface shifts those after it, and programs built against the old order would call the wrong
  // ones.
  const Case cases[] = {
      {Slot(&IJobFactory::CreateObject), 3, "factory CreateObject"},
      {Slot(&IJobFactory::CreateObjectWithProperties), 4, "factory CreateObjectWithProperties"},
      {Slot(&IPropertyContainer::SetBool), 5, "set boolean"},
      {Slot(&IPropertyContainer::SetUInt), 9, "set unsigned"},
      {Slot(&IPropertyContainer::SetDouble), 13, "set double"},
      {Slot(&IPropertyContainer::GetString), 14, "get string"},
      {Slot(&IPropertyContainer::SetString), 15, "set string"},
      {Slot(&IEncodingJob::Start), 42, "job start"},
      {Slot(&IEncodingJob::SetInput), 46, "job set input"},
      {Slot(&IEncodingJob::AddOutputProfile), 47, "job add output profile"},
      {Slot(&IEncodingJob::GetOutputProfile), 48, "job get output profile"},
      {Slot(&IEncodingJob::GetMetadata), 52, "job metadata"},
      {Slot(&IEncodingJob::GetEventManager), 54, "job event manager"},
      {Slot(&IInput::GetPinByName), 32, "input pin by name"},
      {Slot(&ISampleDelivery::DeliverSample), 3, "deliver sample"},
      {Slot(&ISampleDelivery::Enable), 5, "enable pin"},
      {Slot(&IVideoPinFormat::SetFrameSize), 4, "frame size"},
      {Slot(&IVideoPinFormat::SetColorFormat), 6, "colour format"},
      {Slot(&IVideoPinFormat::SetFrameRate), 8, "frame rate"},
      {Slot(&IOutputProfile::AddDestination), 42, "add destination"},
      {Slot(&IOutputProfile::GetDestination), 43, "get destination"},
      {Slot(&IOutputProfile::GetMediaProfile), 47, "get media profile"},
      {Slot(&IOutputProfile::SetMediaProfile), 48, "set media profile"},
      {Slot(&IMediaProfile::AddAudience), 42, "add audience"},
      {Slot(&IAudience::AddStream), 42, "add stream"},
      {Slot(&IEventManager::Subscribe), 3, "subscribe"},
      {Slot(&IEventManager::Unsubscribe), 4, "unsubscribe"},
      {Slot(&ISampleAllocator::AllocateSample), 3, "allocate sample"},
      {Slot(&ISample::GetDataPointer), 8, "sample data"},
      {Slot(&ISample::SetFlags), 11, "sample flags"},
      {Slot(&ISample::SetTime), 16, "sample time"},
      {Slot(&ICodecEnum::GetCodecs), 3, "list codecs"},
      {Slot(&ICodecList::GetCount), 3, "codec count"},
      {Slot(&ICodecList::GetItem), 4, "codec item"},
      {Slot(&IEventSink::HandleEvent), 3, "event"},
  };
  // EXPECT goes on after a mismatch, so one run lists all the methods that have moved.
  for (const Case& c : cases) EXPECT_EQ(c.slot, c.want) << c.what;
}
