// Asynchronous downloads on the thread's Qt event loop.
//
// A TransferEngine drives any number of transfers over one libcurl multi handle from
// the event loop of the thread that owns it (socket notifiers and timers; no threads
// of its own). Each transfer fetches one http, https, ftp or file URL, writes what it
// receives to a cache file of its own and reports, in this order: started, then for a
// successful response the expected size, the MIME type (the client may refuse it), the
// cache file name, data with progress, and finally completion with a result code and,
// for failures, a message text.
//
// Callbacks always come from the event loop, never from inside Start, Abort or a
// destructor, and never while libcurl is running: a callback may abort or destroy
// its own transfer or any other, start new ones, or run a nested event loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace net {

enum class Result {
  Pending,  // not finished yet
  Success,
  NotFound,      // HTTP 404 or 410, a missing file or directory
  Denied,        // HTTP 401 or 403, or a file that may not be read
  Timeout,       // no connection within the connect timeout, or nothing
                 // received for the stall timeout
  Refused,       // the host refused the connection or could not be reached
  HostNotFound,  // the host name does not resolve
  Unsupported,   // the URL or a redirect uses a protocol that is not allowed
  TooManyRedirects,
  TooLarge,   // more than the size cap
  HttpError,  // another HTTP error status
  Aborted,    // stopped by Abort, or a refused MIME type
  Failed,     // anything else (malformed URL, TLS, the cache file...)
};

// A short English name of the result ("success", "not found", ...).
const char* ResultName(Result result);

struct TransferOptions {
  int maxRedirects = 10;
  int connectTimeoutMs = 15000;
  // A transfer that receives nothing for this long fails with Result::Timeout
  // (waiting for the first byte included).
  int stallTimeoutMs = 30000;
  // 0: none; otherwise a transfer still running after this long fails with
  // Result::Timeout, however steadily bytes arrive.
  int totalTimeoutMs = 0;
  // 0: no cap; otherwise a body larger than this fails with Result::TooLarge.
  std::int64_t maxBytes = 0;
  // Folder of the cache files; empty: "downloads" in the user's cache folder.
  std::string cacheDir;
  std::string userAgent = "Reelwright";
  // Connect only to public addresses: every connection is checked, so neither a
  // redirect nor a name that resolves to this machine or a private network reaches
  // one (the transfer fails with Result::Denied).
  bool publicHostsOnly = false;
  // A PEM file of certificates to trust for https instead of the system's; the
  // server's certificate and name are always verified.
  std::string caFile;
};

class Transfer;

struct TransferCallbacks {
  std::function<void(Transfer&)> started;
  // expected is -1 while the size is unknown.
  std::function<void(Transfer&, std::int64_t received, std::int64_t expected)> progress;
  // The media type, lower-cased and without parameters. Returning false refuses it:
  // the transfer ends with Result::Aborted (completion is still reported).
  std::function<bool(Transfer&, const std::string& mimeType)> mimeType;
  std::function<void(Transfer&, const std::string& path)> cacheFile;
  // The next bytes of the body, in order.
  std::function<void(Transfer&, const char* bytes, std::size_t count)> data;
  std::function<void(Transfer&, Result result, const std::string& message)> completed;
};

class TransferEngine;

// One download. Owned by whoever started it; destroying it aborts it. Abort stops the
// download at once, removes its cache file and reports nothing more.
class Transfer {
 public:
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void Abort();

  const std::string& Url() const;
  // The URL of the last response, after redirects.
  std::string EffectiveUrl() const;
  Result GetResult() const;
  const std::string& Message() const;
  std::string MimeType() const;
  std::string CacheFilePath() const;
  std::int64_t BytesReceived() const;
  std::int64_t BytesExpected() const;
  // HTTP or FTP response code of the last response; 0 when there was none.
  long ResponseCode() const;
  bool Finished() const;

 private:
  friend class TransferEngine;
  struct Core;
  explicit Transfer(Core* core);
  Core* core_;
};

class TransferEngine {
 public:
  // Lives on the thread that creates it; it and its transfers are used there only.
  TransferEngine();
  // Stops every transfer still running; their Transfer objects stay valid and
  // report Result::Aborted. Not to be called from inside a transfer's callback.
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Starts fetching url; nothing is called back before this returns. A URL that
  // cannot be fetched at all is reported through completed as well.
  std::unique_ptr<Transfer> Start(const std::string& url, TransferCallbacks callbacks,
                                  const TransferOptions& options = {});

  // Transfers started and not yet finished.
  int ActiveCount() const;

  // The default folder of cache files.
  static std::string DefaultCacheDir();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// True for the schemes transfers fetch: http, https, ftp and file.
bool IsFetchableUrl(const std::string& url);

// The MIME type for a file name's extension ("application/octet-stream" when unknown).
std::string GuessMimeType(const std::string& fileName);

// Removes cache files in dir older than maxAgeSeconds; returns how many went.
int PruneCacheFiles(const std::string& dir, std::int64_t maxAgeSeconds);

}  // namespace net
