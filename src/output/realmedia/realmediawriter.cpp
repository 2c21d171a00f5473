// The RealMedia writer: one encoding job per recording, built from the
// options entry's settings, fed one sample a frame on the document's thread
// while the SDK encodes on its own.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "output/moviesavechooser.h"
#include "output/realmedia/realmediaformat.h"
#include "stringtable.h"

using namespace helix;

namespace {

// The job must start within this time, and while it finishes it must write
// a frame at least this often; otherwise the encoder counts as hung.
constexpr long kStartTimeoutMs = 30000;
constexpr long kStallTimeoutMs = 30000;
constexpr HX_RESULT kTimedOut = static_cast<HX_RESULT>(0x800705B4u);

template <class T> void ReleaseAndNull(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

}  // namespace

RealMediaWriter::RealMediaWriter(const WriterParams& params, FormatOptions* options) : MovieWriter(params, options) {
  if (options_) encoder_ = options_->AcquireEncoder();
}

RealMediaWriter::~RealMediaWriter() {
  End();
  library_.Unload();
}

bool RealMediaWriter::ChooseOutputFile(std::string& path, MovieInfo* info, bool* openWhenFinished) {
  const bool variable = Settings() && Settings()->encodingType != 0;
  bool open = openWhenFinished && *openWhenFinished;
  std::string chosen = path;
  if (!AppMovieSaveChooser().ChooseMovieFile(chosen, variable ? IDS_FILTER_RMVB : IDS_FILTER_RM, info, open))
    return false;
  path = chosen;
  if (openWhenFinished) *openWhenFinished = open;
  return true;
}

bool RealMediaWriter::Begin(const FrameFormat& format, const std::string& path, MovieInfo* info) {
  if (allocator_) return true;  // a recording is open
  End();                         // what a failed start left behind
  failureReported_ = false;
  frameFormat_ = format;
  fileName_ = path;
  const HX_RESULT r = BuildJob(format, path, info);
  if (hxr::Failed(r)) {
    ReportErrorCode(static_cast<std::uint32_t>(r));
    return false;
  }
  return true;
}

HX_RESULT RealMediaWriter::BuildJob(const FrameFormat& format, const std::string& path, MovieInfo* info) {
  RealMediaSettings* settings = Settings();
  if (!settings) return hxr::NOT_INITIALIZED;
  // 1. Key frames: the recording's interval in seconds, else every 4 seconds.
  settings->keyFrameInterval = params_.EnableKeyframes ? static_cast<float>(params_.KeyframeRate) : 4.0f;
  frameCounter_ = 0;

  // 2. The job and its events.
  HX_RESULT r = library_.Load(nullptr, RealEncoderLibrary::kToolsEncoderName, nullptr);
  if (hxr::Failed(r)) return r;
  IJobFactory* factory = library_.GetFactory();
  if (hxr::Failed(r = factory->CreateObject(iid::EncodingJob, reinterpret_cast<void**>(&job_)))) return r;
  sink_ = EncodingEventSink::Create();
  if (!sink_) return hxr::OUTOFMEMORY;
  sink_->AddRef();
  {
    HxPtr<IEventManager> events;
    if (hxr::Failed(r = job_->GetEventManager(events.put()))) return r;
    if (hxr::Failed(r = events->Subscribe(sink_))) return r;
  }

  // 3. The input and its video pin.
  {
    HxPtr<IPropertyContainer> bag;
    HxPtr<IInput> input;
    HxPtr<IUnknown> pin;
    HxPtr<IVideoPinFormat> pinFormat;
    if (hxr::Failed(r = factory->CreateObject(iid::PropertyBag, bag.put_void()))) return r;
    if (hxr::Failed(r = bag->SetString("pluginType", "mediaSinkInput"))) return r;
    if (hxr::Failed(r = bag->SetBool("isRealTime", 0))) return r;
    if (hxr::Failed(r = factory->CreateObjectWithProperties(iid::Input, bag.get(), input.put_void(), 0, 0))) return r;
    if (hxr::Failed(r = job_->SetInput(input.get()))) return r;
    if (hxr::Failed(r = input->GetPinByName("videoInputPin", pin.put()))) return r;
    if (hxr::Failed(r = pin->QueryInterface(iid::SampleDelivery, reinterpret_cast<void**>(&pin_)))) return r;
    if (hxr::Failed(r = pin_->Enable(1))) return r;
    if (hxr::Failed(r = pin.As(iid::VideoFormat, pinFormat))) return r;
    if (hxr::Failed(r = pinFormat->SetFrameSize(static_cast<std::uint32_t>(format.biWidth),
                                                static_cast<std::uint32_t>(std::abs(format.biHeight)))))
      return r;
    std::uint32_t color;
    if (format.biBitCount == 24) color = COLOR_RGB24;
    else if (format.biBitCount == 32) color = COLOR_RGB32;
    else if (format.biBitCount == 16 && format.biCompression == BI_BITFIELDS && format.masks[0] == 0xF800 &&
             format.masks[1] == 0x07E0 && format.masks[2] == 0x001F)
      color = COLOR_RGB565;
    else if (format.biBitCount == 16 && format.biCompression == BI_BITFIELDS && format.masks[0] == 0x7C00 &&
             format.masks[1] == 0x03E0 && format.masks[2] == 0x001F)
      color = COLOR_RGB555;
    else
      return hxr::UNSUPPORTED_FORMAT;
    if (hxr::Failed(r = pinFormat->SetColorFormat(color))) return r;
    frameRate_ = static_cast<double>(params_.FrameRate);
    if (hxr::Failed(r = pinFormat->SetFrameRate(frameRate_))) return r;
  }

  // 4. An old file at the path goes first, unless it is marked read-only: a folder that
  // lets us remove it does not make a protected movie ours to replace (nor does root).
  struct stat st {};
  int error = 0;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) error = EACCES;
    else if (::unlink(path.c_str()) != 0) error = errno;
  }
  if (error != 0) {
    ReportMovieError(FormatResString(IDS_MSG_CANNOT_CREATE_RM_FILE, path.c_str()));
    return hxr::FromErrno(error);
  }

  // 5. Output profile and file destination.
  HxPtr<IOutputProfile> output;
  if (hxr::Failed(r = factory->CreateObjectWithProperties(iid::OutputProfile, nullptr, output.put_void(), 0, 0)))
    return r;
  if (hxr::Failed(r = job_->AddOutputProfile(output.get()))) return r;
  {
    HxPtr<IPropertyContainer> bag;
    HxPtr<IDestination> destination;
    if (hxr::Failed(r = factory->CreateObject(iid::PropertyBag, bag.put_void()))) return r;
    if (hxr::Failed(r = bag->SetString("pluginType", "fileDestination"))) return r;
    if (hxr::Failed(r = bag->SetString("pluginName", "rn-file-realmedia"))) return r;
    if (hxr::Failed(r = bag->SetString("filename", path.c_str()))) return r;
    if (hxr::Failed(r = factory->CreateObjectWithProperties(iid::Destination, bag.get(), destination.put_void(), 0, 0)))
      return r;
    if (hxr::Failed(r = output->AddDestination(destination.get()))) return r;
  }

  // 6. Media profile.
  {
    HxPtr<IOutputProfile> first;
    HxPtr<IMediaProfile> media;
    if (hxr::Failed(r = job_->GetOutputProfile(0, first.put()))) return r;
    if (hxr::Failed(r = factory->CreateObjectWithProperties(iid::MediaProfile, nullptr, media.put_void(), 0, 0)))
      return r;
    if (hxr::Failed(r = first->SetMediaProfile(media.get()))) return r;
    if (hxr::Failed(r = media->SetString("videoMode", VideoModeName(settings->videoMode)))) return r;
    for (const char* name : {"disableAudio", "disableEvents", "disableImageMaps"})
      if (hxr::Failed(r = media->SetBool(name, 1))) return r;
  }

  // 7. The audience with its video stream.
  HxPtr<IAudience> audience;
  if (hxr::Failed(r = factory->CreateObjectWithProperties(iid::Audience, nullptr, audience.put_void(), 0, 0))) return r;
  if (hxr::Failed(r = audience->SetString("name", "Quenby's Audience"))) return r;
  if (hxr::Failed(r = audience->SetUInt("avgBitrate", settings->avgBitrate))) return r;
  if (hxr::Failed(r = audience->SetUInt("maxBitrate", settings->maxBitrate))) return r;
  {
    HxPtr<IPropertyContainer> bag;
    HxPtr<IVideoStream> stream;
    if (hxr::Failed(r = factory->CreateObject(iid::PropertyBag, bag.put_void()))) return r;
    if (hxr::Failed(r = bag->SetString("pluginType", "videoStream"))) return r;
    if (hxr::Failed(r = bag->SetString("pluginName", "rn-videocodec-realvideo"))) return r;
    if (hxr::Failed(r = factory->CreateObjectWithProperties(iid::VideoStream, bag.get(), stream.put_void(), 0, 0)))
      return r;
    if (hxr::Failed(r = stream->SetString("encodingType", EncodingTypeName(settings->encodingType)))) return r;
    if (hxr::Failed(r = stream->SetString("codecName", settings->codec))) return r;
    if (hxr::Failed(r = stream->SetDouble("maxKeyFrameInterval", settings->keyFrameInterval))) return r;
    if (hxr::Failed(r = stream->SetDouble("maxStartupLatency", settings->startupLatency))) return r;
    if (hxr::Failed(r = stream->SetUInt("quality", settings->quality))) return r;
    if (hxr::Failed(r = stream->SetBool("enableLossProtection", settings->lossProtection))) return r;
    if (hxr::Failed(r = audience->AddStream(stream.get()))) return r;
  }

  // 8. The audience joins the media profile.
  {
    HxPtr<IOutputProfile> first;
    HxPtr<IMediaProfile> media;
    if (hxr::Failed(r = job_->GetOutputProfile(0, first.put()))) return r;
    if (hxr::Failed(r = first->GetMediaProfile(media.put()))) return r;
    if (hxr::Failed(r = media->AddAudience(audience.get()))) return r;
  }

  // 9. The movie's texts that are not empty.
  if (info) {
    HxPtr<IPropertyContainer> metadata;
    if (hxr::Succeeded(job_->GetMetadata(metadata.put())) && metadata) {
      const std::pair<const char*, const std::string*> texts[] = {
          {"Title", &info->Title}, {"Author", &info->Author}, {"Copyright", &info->Copyright},
          {"Description", &info->Description}};
      for (const auto& [name, text] : texts)
        if (!text->empty()) metadata->SetString(name, text->c_str());
    }
  }

  // 10. Start without blocking, and wait (within a limit) until encoding runs.
  r = job_->Start(0);
  // The SDK creates the file as it starts: a system error then means the file
  // could not be made, which the user reads before the code.
  if (hxr::Failed(r) && (static_cast<std::uint32_t>(r) >> 16) == 0x8007u)
    ReportMovieError(FormatResString(IDS_MSG_CANNOT_CREATE_RM_FILE, path.c_str()));
  if (hxr::Succeeded(r)) {
    if (!sink_->WaitStarted(kStartTimeoutMs)) {
      ReportMovieError(LoadResString(IDS_RM_ENCODER_HUNG));
      r = kTimedOut;
    } else {
      r = factory->CreateObject(iid::SampleAllocator, reinterpret_cast<void**>(&allocator_));
    }
  }
  {
    HxPtr<IOutputProfile> first;
    HxPtr<IDestination> destination;
    const char* actual = nullptr;
    if (hxr::Succeeded(job_->GetOutputProfile(0, first.put())) &&
        hxr::Succeeded(first->GetDestination(0, destination.put())) &&
        hxr::Succeeded(destination->GetString("actualOutputFilename", &actual)) && actual && *actual)
      fileName_ = actual;
  }
  return r;
}

std::int64_t RealSampleTime(std::uint32_t n, double rate) {
  return static_cast<std::int64_t>(static_cast<double>(n) * 1000.0 / rate);
}

void RealMediaWriter::ReportDeliveryFailure(HX_RESULT code) {
  failureReported_ = true;
  if (code == hxr::DISK_FULL) ReportMovieError(FormatResString(IDS_RM_DISK_FULL, fileName_.c_str()));
  if (code == kTimedOut) ReportMovieError(LoadResString(IDS_RM_ENCODER_HUNG));
  if (code == hxr::FRAME_TOO_LARGE) ReportMovieError(LoadResString(IDS_RM_FRAME_TOO_LARGE));
  ReportErrorCode(static_cast<std::uint32_t>(code));
}

bool RealMediaWriter::WriteFrame(const void* bits, std::uint32_t size) {
  HX_RESULT r = hxr::NOT_INITIALIZED;
  if (allocator_) {
    HxPtr<ISample> sample;
    r = allocator_->AllocateSample(size, sample.put());
    if (hxr::Succeeded(r)) {
      if (size) std::memcpy(sample->GetDataPointer(), bits, size);
      r = sample->SetTime(RealSampleTime(frameCounter_, frameRate_), RealSampleTime(frameCounter_ + 1, frameRate_));
    }
    if (hxr::Succeeded(r)) r = pin_->DeliverSample(sample.get());
    if (hxr::Succeeded(r)) ++frameCounter_;
  }
  if (hxr::Failed(r)) {
    ReportDeliveryFailure(r);
    return false;
  }
  return true;
}

void RealMediaWriter::End() {
  if (allocator_ && sink_ && sink_->WaitStarted(0)) {
    HxPtr<ISample> sample;
    HX_RESULT r = allocator_->AllocateSample(0, sample.put());
    if (hxr::Succeeded(r)) r = sample->SetFlags(SAMPLE_END_OF_STREAM);
    const std::int64_t t = RealSampleTime(frameCounter_, frameRate_);
    if (hxr::Succeeded(r)) r = sample->SetTime(t, t);
    if (hxr::Succeeded(r)) r = pin_->DeliverSample(sample.get());
    if (hxr::Succeeded(r)) {
      // Waits while the job keeps writing frames; one that stops for the
      // stall limit is given up on (its file keeps what it wrote).
      std::uint32_t lastWritten = 0;
      auto lastProgress = std::chrono::steady_clock::now();
      while (!sink_->WaitFinished(200)) {
        std::uint32_t written = 0;
        HX_RESULT error = hxr::OK;
        job_->GetProgress(&written, &error);
        const auto now = std::chrono::steady_clock::now();
        if (written != lastWritten) {
          lastWritten = written;
          lastProgress = now;
        } else if (now - lastProgress > std::chrono::milliseconds(kStallTimeoutMs)) {
          ReportMovieError(LoadResString(IDS_RM_ENCODER_HUNG));
          failureReported_ = true;
          break;
        }
      }
      std::uint32_t written = 0;
      HX_RESULT error = hxr::OK;
      // A failure the job met after the last frame was taken (a full disk
      // while finishing the file) is reported here.
      if (hxr::Succeeded(job_->GetProgress(&written, &error)) && hxr::Failed(error)) {
        if (!failureReported_) ReportDeliveryFailure(error);
        // Frames taken into the queue after the failure never reached the
        // file: the count is what the file holds.
        frameCounter_ = std::min(frameCounter_, written);
      }
    }
  }
  // A job that still runs (its start was not awaited, or it stalled) is
  // stopped, so that its thread closes the file and ends.
  if (job_) {
    std::uint32_t state = JOB_IDLE;
    if (hxr::Succeeded(job_->GetState(&state)) && state == JOB_ENCODING) job_->Cancel();
  }
  if (sink_ && job_) {
    HxPtr<IEventManager> events;
    if (hxr::Succeeded(job_->GetEventManager(events.put()))) events->Unsubscribe(sink_);
  }
  ReleaseAndNull(allocator_);
  ReleaseAndNull(pin_);
  ReleaseAndNull(sink_);
  ReleaseAndNull(job_);
}
