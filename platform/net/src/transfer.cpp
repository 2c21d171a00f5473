// Downloads over libcurl's multi interface, driven by Qt socket notifiers and timers.
//
// Rules that keep re-entry simple:
// - libcurl calls back only into this file: its write and header callbacks append to
//   the transfer's cache file and note what arrived; nothing of the client runs then.
// - The client's callbacks run only from the engine's dispatch timer, which reads
//   the new bytes back from the cache file. So a client may call anything (abort,
//   destroy, start, a nested event loop) from a callback, and memory stays bounded
//   however fast libcurl delivers.
// - A transfer's state lives in a Core owned by the engine; a Transfer destroyed
//   inside one of its own callbacks only marks the Core detached, and the engine
//   frees it once no callback of it is running.
#include "net/transfer.h"

#include "net/url.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace net {

using Clock = std::chrono::steady_clock;

namespace {

// The largest block one data callback receives, and so the bound on the read-back buffer: 65536
// bytes.
constexpr std::size_t kReadChunk = 64 * 1024;

// Engines may be created on several threads, so the process-wide libcurl setup runs behind a once
// flag. It is not undone when an engine goes.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The media type of a Content-Type value: lower-cased, parameters dropped.
std::string MediaType(const char* contentType) {
  if (!contentType) return {};
  std::string s(contentType);
  const std::size_t semi = s.find(';');
  if (semi != std::string::npos) s.erase(semi);
  return Lower(Trim(s));
}

// The last path segment of a URL, still percent-encoded.
std::string LastSegment(const std::string& url) {
  const UrlReference parts = SplitUrl(url);
  const std::size_t slash = parts.path.rfind('/');
  return slash == std::string::npos ? parts.path : parts.path.substr(slash + 1);
}

// A file name extension fit for a cache file name: 1 to 8 ASCII letters or digits,
// lower-cased; anything else gives none.
std::string SafeExtension(const std::string& segment) {
  // Only the last dot counts, so "a.tar.gz" gives "gz". A segment such as "a.png%20" gives
  // nothing, because '%' is neither a letter nor a digit; that also keeps '/' out of the cache
  // file name built from the result.
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string::npos) return {};
  const std::string ext = segment.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return {};
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return {};
  return Lower(ext);
}

// Creates each missing level in turn: for "/a/b" the search starts at index 1, past the leading
// slash, so "/a" is made first and then "/a/b". New folders are open to the user alone.
bool MakeFolders(const std::string& dir) {
  if (dir.empty()) return false;
  std::string path;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    path = dir.substr(0, pos);
    if (path.empty()) continue;
    // EEXIST is also what a plain file of that name gives, so the stat at the end decides whether
    // dir really is a folder.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// CURLOPT_NOPROXY replaces what libcurl would read from the environment, so the user's own list is
// fetched here and extended. The lower-case variable wins when both are set.
std::string NoProxyList() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list = v;
      break;
    }
  }
  // Loopback addresses never go through a proxy.
  if (list != "*") list += std::string(list.empty() ? "" : ",") + "localhost,127.0.0.1,::1";
  return list;
}

}  // namespace

const char* ResultName(Result result) {
  switch (result) {
    case Result::Pending: return "pending";
    case Result::Success: return "success";
    case Result::NotFound: return "not found";
    case Result::Denied: return "access denied";
    case Result::Timeout: return "timeout";
    case Result::Refused: return "connection refused";
    case Result::HostNotFound: return "host not found";
    case Result::Unsupported: return "protocol not allowed";
    case Result::TooManyRedirects: return "too many redirects";
    case Result::TooLarge: return "too large";
    case Result::HttpError: return "HTTP error";
    case Result::Aborted: return "aborted";
    case Result::Failed: return "failed";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new result is left out.
  return "failed";
}

// All state of one download. It is shared by the libcurl callbacks, which fill the cache file and
// the response fields, and the dispatch side, which reports them. The engine's list owns it; the
// Transfer holds a plain pointer, and takes over ownership only if the engine is destroyed first.
struct Transfer::Core {
  // The usual way is Queued, Running, CurlDone, Finished. Local files and early failures skip
  // Running, and an abort jumps straight to Finished. CurlDone means that the outcome is fixed but
  // the client has not been told; Finished is set just before the completion callback.
  enum class Phase { Queued, Running, CurlDone, Finished };

  TransferEngine::Impl* engine = nullptr;
  Transfer* owner = nullptr;
  bool detached = false;  // the Transfer is gone
  // While this is above zero the core must not be freed or dispatched again, since a frame of
  // DispatchOne further up the stack still uses it.
  int inCallback = 0;     // client callbacks of this core now running

  std::string url;
  TransferCallbacks cb;
  TransferOptions options;
  Phase phase = Phase::Queued;
  bool aborted = false;

  CURL* easy = nullptr;
  // libcurl writes here for as long as the easy handle lives, so the buffer sits in the core and
  // not on a stack.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Clock::time_point lastActivity;

  int fd = -1;
  std::string cachePath;
  bool inPlace = false;        // cachePath is the local file itself: never removed
  bool blockedAddress = false;  // a connection to a private address was refused
  // The gap between written and delivered is what the client has still to get; delivered does not
  // pass written. Setting written back to delivered is how the dispatch side drops the rest.
  std::int64_t written = 0;    // bytes in the cache file
  std::int64_t delivered = 0;  // bytes handed to the client
  std::int64_t expected = -1;
  bool tooLarge = false;
  int writeErrno = 0;

  bool responseKnown = false;  // the body has begun (or ended) on a good response
  bool startedSent = false;
  bool responseSent = false;
  std::string mimeType;
  std::string effectiveUrl;
  long responseCode = 0;

  // Set when libcurl (or the stall check) has ended the transfer.
  Result result = Result::Pending;
  std::string message;

  // The gate for client callbacks: once the transfer is aborted or its Transfer is gone, nothing
  // more may be reported.
  bool Live() const { return !aborted && !detached; }
};

// Drives the multi handle. Notifiers and curlTimer feed SocketAction, libcurl answers through the
// static callbacks, AfterCurl collects endings, and the dispatch timer passes the news to clients.
// Each step runs on the owning thread, so there are no locks; what needs care is re-entry through
// client callbacks.
struct TransferEngine::Impl {
  CURLM* multi = nullptr;
  std::list<std::unique_ptr<Transfer::Core>> cores;
  QTimer curlTimer;   // libcurl's own timeout
  QTimer dispatch;    // runs the client callbacks
  QTimer stallCheck;  // fails transfers that receive nothing
  struct Socket {
    std::unique_ptr<QSocketNotifier> read, write;
  };
  std::map<curl_socket_t, Socket> sockets;
  // Notifiers that libcurl no longer needs, kept alive until the next Dispatch because one of them
  // may be emitting the signal that is being handled.
  std::vector<std::unique_ptr<QSocketNotifier>> retired;
  std::set<curl_socket_t> openSockets;  // every socket libcurl has open

  Impl();
  ~Impl();

  // Requests within one turn fall together into one timer shot. The single-shot timer is already
  // inactive while its handler runs, so a call made during Dispatch books a further turn.
  void ScheduleDispatch() {
    if (!dispatch.isActive()) dispatch.start(0);
  }
  void SocketAction(curl_socket_t s, int events);
  void AfterCurl();
  void Dispatch();
  void DispatchOne(Transfer::Core* core);
  void AddToMulti(Transfer::Core* core);
  void EndCurl(Transfer::Core* core);
  void FailBeforeStart(Transfer::Core* core, Result result, std::string message);
  void ReadInPlace(Transfer::Core* core, const std::string& path);
  void Finalize(Transfer::Core* core, CURLcode code);
  void CheckStalls();
  void UpdateStallTimer();
  void AbortCore(Transfer::Core* core);

  static int OnSocket(CURL*, curl_socket_t s, int what, void* userp, void*);
  static int OnTimer(CURLM*, long timeoutMs, void* userp);
  static curl_socket_t OnOpenSocket(void* userp, curlsocktype, struct curl_sockaddr* address);
  static int OnCloseSocket(void* userp, curl_socket_t s);
  static std::size_t OnWrite(char* ptr, std::size_t size, std::size_t n, void* userp);
  static std::size_t OnHeader(char* ptr, std::size_t size, std::size_t n, void* userp);
};

TransferEngine::Impl::Impl() {
  GlobalInit();
  multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::OnSocket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::OnTimer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  curlTimer.setSingleShot(true);
  QObject::connect(&curlTimer, &QTimer::timeout, [this] { SocketAction(CURL_SOCKET_TIMEOUT, 0); });
  dispatch.setSingleShot(true);
  QObject::connect(&dispatch, &QTimer::timeout, [this] { Dispatch(); });
  // Stalls are looked for every 100 ms, so a time-out is noticed up to about that much late.
  // UpdateStallTimer starts this timer only while a libcurl transfer exists.
  stallCheck.setInterval(100);
  QObject::connect(&stallCheck, &QTimer::timeout, [this] { CheckStalls(); });
}

// The order matters: easy handles leave the multi handle first, notifiers go before their sockets
// are closed, and the multi handle goes last because its clean-up still calls OnCloseSocket, which
// uses openSockets.
TransferEngine::Impl::~Impl() {
  for (auto& core : cores) {
    if (core->easy) {
      curl_multi_remove_handle(multi, core->easy);
      curl_easy_cleanup(core->easy);
      core->easy = nullptr;
    }
    if (core->fd >= 0) ::close(core->fd);
    core->fd = -1;
    // Only a download that was reported as successful keeps its cache file. One that libcurl had
    // completed but the client had not yet heard about counts as stopped, and its file is removed.
    if (core->phase != Transfer::Core::Phase::Finished || core->result != Result::Success) {
      if (!core->cachePath.empty() && !core->inPlace) ::unlink(core->cachePath.c_str());
      if (core->phase != Transfer::Core::Phase::Finished) {
        core->result = Result::Aborted;
        core->message = "The download was stopped.";
      }
    }
    core->phase = Transfer::Core::Phase::Finished;
    core->aborted = core->aborted || core->result != Result::Success;
    // A null engine tells the surviving Transfer that it owns the core now and that Abort has
    // nothing left to do.
    core->engine = nullptr;
    // A Transfer that outlives its engine keeps its core and frees it itself.
    if (core->owner && !core->detached) (void)core.release();
  }
  cores.clear();
  sockets.clear();
  retired.clear();
  // Closing cached connections may say goodbye to the peer (FTP's QUIT) and wait
  // for the answer; with the sockets shut down that fails at once instead of
  // blocking the thread on a peer that is slow or gone.
  for (curl_socket_t s : openSockets) ::shutdown(s, SHUT_RDWR);
  curl_multi_cleanup(multi);
}

// libcurl tells here which events it wants for a socket. The notifiers are created on first need
// and then only switched on and off, so going from writing (connect, request) to reading
// (response) does not build new ones.
int TransferEngine::Impl::OnSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
  auto* self = static_cast<Impl*>(userp);
  if (what == CURL_POLL_REMOVE) {
    auto it = self->sockets.find(s);
    if (it != self->sockets.end()) {
      // We may be inside one of these notifiers' signals: retire them now and
      // delete them from the dispatch timer.
      for (auto* n : {&it->second.read, &it->second.write}) {
        if (*n) {
          (*n)->setEnabled(false);
          self->retired.push_back(std::move(*n));
        }
      }
      self->sockets.erase(it);
      self->ScheduleDispatch();
    }
    // Returning 0 reports success to libcurl, also for a socket that has no entry here.
    return 0;
  }
  Socket& sock = self->sockets[s];
  const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
  const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
  if (wantRead && !sock.read) {
    sock.read = std::make_unique<QSocketNotifier>(static_cast<qintptr>(s), QSocketNotifier::Read);
    QObject::connect(sock.read.get(), &QSocketNotifier::activated,
                     [self, s] { self->SocketAction(s, CURL_CSELECT_IN); });
  }
  if (wantWrite && !sock.write) {
    sock.write = std::make_unique<QSocketNotifier>(static_cast<qintptr>(s), QSocketNotifier::Write);
    QObject::connect(sock.write.get(), &QSocketNotifier::activated,
                     [self, s] { self->SocketAction(s, CURL_CSELECT_OUT); });
  }
  // A notifier left enabled without need would fire again and again, as a connected socket is
  // nearly always writable.
  if (sock.read) sock.read->setEnabled(wantRead);
  if (sock.write) sock.write->setEnabled(wantWrite);
  return 0;
}

// libcurl calls this with the resolved address of each connection it is about to open, so
// redirects and names that resolve to a private address are judged by where they really lead.
curl_socket_t TransferEngine::Impl::OnOpenSocket(void* userp, curlsocktype, struct curl_sockaddr* address) {
  auto* core = static_cast<Transfer::Core*>(userp);
  if (core->options.publicHostsOnly) {
    bool blocked = true;  // an address of another family is no public one either
    if (address->family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&address->addr);
      blocked = IsPrivateIPv4(ntohl(a->sin_addr.s_addr));
    } else if (address->family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      blocked = IsPrivateIPv6(a->sin6_addr.s6_addr);
    }
    if (blocked) {
      // Remembered because libcurl reports a refused socket as a plain connection failure;
      // Finalize uses the flag to answer Denied instead of Refused.
      core->blockedAddress = true;
      return CURL_SOCKET_BAD;
    }
  }
  // Close-on-exec keeps the socket out of programs the process may launch.
  const int s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (s < 0) return CURL_SOCKET_BAD;
  // Recorded so that the destructor can shut down connections which libcurl still keeps open for
  // reuse after their transfer ended.
  core->engine->openSockets.insert(s);
  return s;
}

int TransferEngine::Impl::OnCloseSocket(void* userp, curl_socket_t s) {
  static_cast<Impl*>(userp)->openSockets.erase(s);
  return ::close(s);
}

// libcurl sets its one timeout here. Even a timeout of 0 goes through the timer, so libcurl is not
// entered again from inside its own callback. The cap of 86,400,000 ms fits an int; a negative
// value means that no timeout is wanted.
int TransferEngine::Impl::OnTimer(CURLM*, long timeoutMs, void* userp) {
  auto* self = static_cast<Impl*>(userp);
  if (timeoutMs < 0) self->curlTimer.stop();
  else self->curlTimer.start(static_cast<int>(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
  return 0;
}

// Headers count as activity, so a chain of redirects without any body does not look like a stall.
// Returning the full size tells libcurl to go on.
std::size_t TransferEngine::Impl::OnHeader(char*, std::size_t size, std::size_t n, void* userp) {
  static_cast<Transfer::Core*>(userp)->lastActivity = Clock::now();
  return size * n;
}

// Appends one chunk to the cache file. A return value other than count makes libcurl stop with
// CURLE_WRITE_ERROR; tooLarge and writeErrno then tell Finalize which of the two reasons it was.
std::size_t TransferEngine::Impl::OnWrite(char* ptr, std::size_t size, std::size_t n, void* userp) {
  auto* core = static_cast<Transfer::Core*>(userp);
  const std::size_t count = size * n;
  core->lastActivity = Clock::now();
  // With FAILONERROR set and followed redirects having their bodies dropped by libcurl, the first
  // chunk belongs to the final, good response, so its length, type and address can be taken now.
  if (!core->responseKnown) {
    core->responseKnown = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(core->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
      core->expected = length;
    const char* type = nullptr;
    curl_easy_getinfo(core->easy, CURLINFO_CONTENT_TYPE, &type);
    core->mimeType = MediaType(type);
    char* effective = nullptr;
    if (curl_easy_getinfo(core->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
      core->effectiveUrl = effective;
  }
  // Checked before writing, so the file does not grow past the cap: with maxBytes 1000 and 900
  // written, a chunk of 200 is refused whole. This catches bodies whose length the server did not
  // announce.
  if (core->options.maxBytes > 0 &&
      core->written + static_cast<std::int64_t>(count) > core->options.maxBytes) {
    core->tooLarge = true;
    return 0;
  }
  std::size_t done = 0;
  while (done < count) {
    const ssize_t w = ::write(core->fd, ptr + done, count - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      core->writeErrno = errno;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  // Raised only once the whole chunk is in the file, so the dispatch side does not count on bytes
  // from a write that failed half-way.
  core->written += static_cast<std::int64_t>(count);
  return count;
}

// Every event, whether from a socket or the timer, enters libcurl here, and AfterCurl must follow,
// since finished transfers are learned only from the message queue.
void TransferEngine::Impl::SocketAction(curl_socket_t s, int events) {
  int running = 0;
  curl_multi_socket_action(multi, s, events, &running);
  AfterCurl();
}

void TransferEngine::Impl::AfterCurl() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    char* priv = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
    // The result is passed by value because Finalize removes the easy handle, after which msg is
    // no longer valid.
    if (priv) Finalize(reinterpret_cast<Transfer::Core*>(priv), msg->data.result);
  }
  // Any new bytes, headers or endings are handed out from the dispatch timer.
  for (auto& core : cores) {
    // A core inside a callback is left out: the DispatchOne that is running for it picks up new
    // bytes itself. One waiting core is enough to book the turn, as Dispatch visits them all.
    if (core->Live() && core->inCallback == 0 &&
        (core->written > core->delivered || core->phase == Transfer::Core::Phase::CurlDone ||
         (core->responseKnown && !core->responseSent))) {
      ScheduleDispatch();
      break;
    }
  }
}

// Takes what is still needed from the easy handle and then frees it. The strings libcurl returns
// belong to the handle, so they are copied before the clean-up. The cache file stays open, because
// bytes already in it may still have to go to the client. A second call does nothing.
void TransferEngine::Impl::EndCurl(Transfer::Core* core) {
  if (!core->easy) return;
  curl_off_t length = -1;
  if (!core->responseKnown) {
    // An empty body on a good response: its type and length are known now.
    if (curl_easy_getinfo(core->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
      core->expected = length;
    const char* type = nullptr;
    curl_easy_getinfo(core->easy, CURLINFO_CONTENT_TYPE, &type);
    core->mimeType = MediaType(type);
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(core->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    core->effectiveUrl = effective;
  curl_easy_getinfo(core->easy, CURLINFO_RESPONSE_CODE, &core->responseCode);
  curl_multi_remove_handle(multi, core->easy);
  curl_easy_cleanup(core->easy);
  core->easy = nullptr;
  core->phase = Transfer::Core::Phase::CurlDone;
  UpdateStallTimer();
}

// Turns libcurl's code into a Result and a message, then ends the libcurl side. No client is
// called here; DispatchOne reports both later.
void TransferEngine::Impl::Finalize(Transfer::Core* core, CURLcode code) {
  const std::string shown = UrlForDisplay(core->url);
  long status = 0;
  // Read while the handle exists; EndCurl frees it.
  curl_easy_getinfo(core->easy, CURLINFO_RESPONSE_CODE, &status);
  // The error buffer usually says more than the general text for the code, but libcurl may leave
  // it empty.
  const std::string detail = core->errorBuffer[0] ? core->errorBuffer : curl_easy_strerror(code);
  Result r = Result::Failed;
  std::string m;
  switch (code) {
    case CURLE_OK: r = Result::Success; break;
    case CURLE_HTTP_RETURNED_ERROR:
      if (status == 404 || status == 410) {
        r = Result::NotFound;
        m = "Not found (HTTP " + std::to_string(status) + "): " + shown;
      } else if (status == 401 || status == 403) {
        r = Result::Denied;
        m = "Access denied (HTTP " + std::to_string(status) + "): " + shown;
      } else {
        r = Result::HttpError;
        m = "The server answered HTTP " + std::to_string(status) + " for " + shown;
      }
      break;
    case CURLE_FILE_COULDNT_READ_FILE: {
      const auto path = UrlToFilePath(core->url);
      if (path && ::access(path->c_str(), F_OK) == 0) {
        r = Result::Denied;
        m = "The file cannot be read: " + *path;
      } else {
        r = Result::NotFound;
        m = "The file does not exist: " + (path ? *path : shown);
      }
      break;
    }
    case CURLE_REMOTE_FILE_NOT_FOUND:
      r = Result::NotFound;
      m = "Not found: " + shown;
      break;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
      r = Result::Denied;
      m = "Access denied: " + shown;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      r = Result::Timeout;
      // Once body bytes have come the connection stood, so the total time limit must have run out.
      m = (core->responseKnown ? "The download took too long: " : "The connection timed out: ") + shown;
      break;
    case CURLE_COULDNT_CONNECT:
      if (core->blockedAddress) {
        r = Result::Denied;
        m = "Only public hosts may be reached from here, and this address leads to this machine or a private "
            "network: " +
            shown;
        break;
      }
      r = Result::Refused;
      m = "The connection was refused: " + shown;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      r = Result::HostNotFound;
      m = "The host was not found: " + shown;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      r = Result::Unsupported;
      m = "The address leads to a protocol that is not allowed: " + shown;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      r = Result::TooManyRedirects;
      m = "Too many redirects: " + shown;
      break;
    // The two TLS cases leave the result at Failed and differ only in the message.
    case CURLE_PEER_FAILED_VERIFICATION:
      m = "The server's certificate cannot be trusted (" + detail + "): " + shown;
      break;
    case CURLE_SSL_CONNECT_ERROR: m = "The secure connection failed (" + detail + "): " + shown; break;
    case CURLE_FILESIZE_EXCEEDED:
      r = Result::TooLarge;
      m = "The download is larger than " + std::to_string(core->options.maxBytes) + " bytes: " + shown;
      break;
    case CURLE_WRITE_ERROR:
      if (core->tooLarge) {
        r = Result::TooLarge;
        m = "The download is larger than " + std::to_string(core->options.maxBytes) + " bytes: " + shown;
      } else {
        m = "The cache file " + core->cachePath + " cannot be written: " + std::strerror(core->writeErrno);
      }
      break;
    default: m = "The download failed (" + detail + "): " + shown; break;
  }
  core->result = r;
  core->message = m;
  EndCurl(core);
}

// Ends a transfer that has no easy handle in the multi handle. It goes to CurlDone and not to
// Finished, so the client still gets started and completed, and DispatchOne closes and removes a
// cache file that was already made.
void TransferEngine::Impl::FailBeforeStart(Transfer::Core* core, Result result, std::string message) {
  core->result = result;
  core->message = std::move(message);
  core->phase = Transfer::Core::Phase::CurlDone;
}

// Checks and opens a local file and leaves the core as if a download had just completed, so
// DispatchOne needs no separate path for it.
void TransferEngine::Impl::ReadInPlace(Transfer::Core* core, const std::string& path) {
  // Only regular files: a FIFO or a device would block the event loop or never end.
  // The open itself never waits (a FIFO without a writer, a tty); what was opened is
  // checked again, as the name may have been swapped since.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, since building the message may change errno.
    const int e = errno;
    FailBeforeStart(core, e == EACCES ? Result::Denied : Result::NotFound,
                    (e == EACCES ? "The file cannot be read: " : "The file does not exist: ") + path);
    return;
  }
  auto notRegular = [&](const struct stat& s) {
    FailBeforeStart(core, S_ISDIR(s.st_mode) ? Result::NotFound : Result::Unsupported,
                    S_ISDIR(s.st_mode) ? "The address names a folder, not a file: " + path
                                       : "Only regular files are read; this is a pipe, socket or device: " + path);
  };
  if (!S_ISREG(st.st_mode)) return notRegular(st);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    FailBeforeStart(core, errno == ENOENT ? Result::NotFound : Result::Denied,
                    std::string("The file cannot be read (") + std::strerror(errno) + "): " + path);
    return;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular(st);
  }
  if (core->options.maxBytes > 0 && st.st_size > core->options.maxBytes) {
    ::close(fd);
    FailBeforeStart(core, Result::TooLarge,
                    "The file is larger than " + std::to_string(core->options.maxBytes) + " bytes: " + path);
    return;
  }
  // The file is read where it is: its own name stands for the cache file, and
  // nothing is copied.
  core->fd = fd;
  core->cachePath = path;
  core->inPlace = true;
  // The size is fixed at opening: bytes appended later are not delivered, and if the file shrinks,
  // the read in DispatchOne comes up short and the transfer fails.
  core->written = st.st_size;
  core->expected = st.st_size;
  core->responseKnown = true;
  core->result = Result::Success;
  core->phase = Transfer::Core::Phase::CurlDone;
}

// Starts one queued core from Dispatch. Every way out leaves it either Running or CurlDone; if it
// stayed Queued, Dispatch would try it again on each turn.
void TransferEngine::Impl::AddToMulti(Transfer::Core* core) {
  const std::string shown = UrlForDisplay(core->url);
  if (!IsFetchableUrl(core->url)) {
    const std::string scheme = UrlScheme(core->url);
    FailBeforeStart(core, Result::Unsupported,
                    scheme.empty() ? "The address is not an absolute URL: " + shown
                                   : "The protocol \"" + scheme + "\" is not allowed: " + shown);
    return;
  }
  // Local files do not go through libcurl. A file: URL with a remote host has no local path and is
  // refused.
  if (UrlScheme(core->url) == "file") {
    const auto path = UrlToFilePath(core->url);
    if (!path) {
      FailBeforeStart(core, Result::Unsupported, "Only local files can be read: " + shown);
      return;
    }
    ReadInPlace(core, *path);
    return;
  }
  const std::string dir =
      core->options.cacheDir.empty() ? TransferEngine::DefaultCacheDir() : core->options.cacheDir;
  if (!MakeFolders(dir)) {
    FailBeforeStart(core, Result::Failed,
                    "The cache folder " + dir + " cannot be created: " + std::strerror(errno));
    return;
  }
  // The name is ours alone; only a checked extension comes from the URL.
  const std::string ext = SafeExtension(LastSegment(core->url));
  // The "dl-" prefix is what PruneCacheFiles looks for. mkstemps replaces the six X in place,
  // hence the writable, NUL-ended copy, and must be told the length of what follows them: 4 for
  // ".png", 0 without an extension.
  std::string name = dir + "/dl-XXXXXX" + (ext.empty() ? "" : "." + ext);
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = ::mkstemps(buf.data(), ext.empty() ? 0 : static_cast<int>(ext.size() + 1));
  if (fd < 0) {
    FailBeforeStart(core, Result::Failed,
                    "No cache file can be created in " + dir + ": " + std::strerror(errno));
    return;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // mkstemps opens for reading and writing, so this one descriptor serves both OnWrite and the
  // read-back.
  core->fd = fd;
  core->cachePath = buf.data();

  CURL* e = curl_easy_init();
  if (!e) {
    FailBeforeStart(core, Result::Failed, "The download cannot be set up: " + shown);
    return;
  }
  core->easy = e;
  curl_easy_setopt(e, CURLOPT_URL, core->url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, core);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, core->errorBuffer);
  // Keeps libcurl from using signals for its time-outs, which would affect the whole process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,ftp,file");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  // Redirects are always followed, so that with a limit of 0 a redirect fails
  // instead of passing for the resource.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  // Negative values are raised to 0, because libcurl takes -1 as no limit at all.
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, core->options.maxRedirects)));
  // At least 1 ms, because 0 would select libcurl's own default of 300 seconds.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max(1, core->options.connectTimeoutMs)));
  if (core->options.totalTimeoutMs > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(core->options.totalTimeoutMs));
  // Makes an HTTP status of 400 or more an error, so the body of an error page does not pass for
  // the resource.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, core->options.userAgent.c_str());
  if (!core->options.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, core->options.caFile.c_str());
  const std::string noProxy = NoProxyList();
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
  // Refuses a response whose announced length is over the cap before its body arrives; OnWrite
  // covers the rest.
  if (core->options.maxBytes > 0)
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(core->options.maxBytes));
  // FTP waits for some answers in place; never longer than the stall time-out.
  curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                   static_cast<long>((std::max(1, core->options.stallTimeoutMs) + 999) / 1000));
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, core);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
  // The engine is passed here and not the core, because a connection may stay in libcurl's pool
  // and be closed after the core is gone.
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, core);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, core);
  // The stall clock starts now, so time spent resolving and connecting counts too. A stall limit
  // shorter than the connect time-out therefore ends a slow connection first.
  core->lastActivity = Clock::now();
  core->phase = Transfer::Core::Phase::Running;
  // Adding the handle makes libcurl set its timer through OnTimer; the transfer itself begins when
  // that timer fires.
  if (curl_multi_add_handle(multi, e) != CURLM_OK) {
    curl_easy_cleanup(e);
    core->easy = nullptr;
    FailBeforeStart(core, Result::Failed, "The download cannot be started: " + shown);
    return;
  }
  UpdateStallTimer();
}

// Called after each change that may add or remove an easy handle, so the 100 ms timer does not
// wake an idle program.
void TransferEngine::Impl::UpdateStallTimer() {
  const bool any = std::any_of(cores.begin(), cores.end(), [](const auto& c) { return c->easy != nullptr; });
  if (any && !stallCheck.isActive()) stallCheck.start();
  else if (!any) stallCheck.stop();
}

// Ends each transfer whose last header or body chunk is too long ago. The result is set here, as
// libcurl reports no message for a handle that is taken away from it.
void TransferEngine::Impl::CheckStalls() {
  const auto now = Clock::now();
  bool ended = false;
  for (auto& core : cores) {
    if (!core->easy) continue;
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - core->lastActivity);
    if (quiet.count() >= std::max(1, core->options.stallTimeoutMs)) {
      core->result = Result::Timeout;
      char seconds[32];
      // "%g" drops needless zeros: 30000 ms reads "30" and 1500 ms reads "1.5".
      std::snprintf(seconds, sizeof seconds, "%g", core->options.stallTimeoutMs / 1000.0);
      core->message = std::string("Nothing arrived for ") + seconds + " seconds: " + UrlForDisplay(core->url);
      EndCurl(core.get());
      ended = true;
    }
  }
  if (ended) ScheduleDispatch();
  UpdateStallTimer();
}

// Stops a transfer at once and without any callback. It does not free the core, so it may be
// called from inside that core's own callbacks. For a finished transfer it does nothing, which is
// why destroying a successful Transfer leaves its cache file in place.
void TransferEngine::Impl::AbortCore(Transfer::Core* core) {
  if (core->phase == Transfer::Core::Phase::Finished) return;
  if (core->easy) {
    curl_multi_remove_handle(multi, core->easy);
    curl_easy_cleanup(core->easy);
    core->easy = nullptr;
  }
  if (core->fd >= 0) ::close(core->fd);
  core->fd = -1;
  if (!core->cachePath.empty() && !core->inPlace) ::unlink(core->cachePath.c_str());
  core->aborted = true;
  core->result = Result::Aborted;
  core->message = "The download was aborted: " + UrlForDisplay(core->url);
  core->phase = Transfer::Core::Phase::Finished;
  UpdateStallTimer();
}

// One turn: start what is queued, report news, free what is done with, and book another turn if
// work remains. A callback with a nested event loop can lead to a second Dispatch inside the
// first, so list entries may come and go during the middle step.
void TransferEngine::Impl::Dispatch() {
  // Client callbacks start only from here and not from a notifier's signal, so no retired notifier
  // can still be emitting, even in a nested turn.
  retired.clear();
  // Start what was queued since the last turn.
  for (auto& core : cores)
    if (core->phase == Transfer::Core::Phase::Queued && core->Live()) AddToMulti(core.get());
  // Hand out news; a callback may add or end transfers, so walk a snapshot and
  // look each core up again.
  std::vector<Transfer::Core*> snapshot;
  for (auto& core : cores) snapshot.push_back(core.get());
  for (Transfer::Core* core : snapshot) {
    const bool present =
        std::any_of(cores.begin(), cores.end(), [core](const auto& c) { return c.get() == core; });
    if (present) DispatchOne(core);
  }
  // Free the cores of destroyed transfers once none of their callbacks runs.
  cores.remove_if([](const auto& c) { return c->detached && c->inCallback == 0; });
  // Cores inside a callback are left out; otherwise a nested event loop would spin on a zero timer
  // for a core it may not touch.
  bool more = false;
  for (auto& core : cores)
    more = more ||
           (core->Live() && core->inCallback == 0 && core->phase != Transfer::Core::Phase::Finished &&
            (core->phase == Transfer::Core::Phase::Queued || core->phase == Transfer::Core::Phase::CurlDone ||
             core->written > core->delivered || (core->responseKnown && !core->responseSent)));
  if (more) ScheduleDispatch();
}

// Reports whatever is new for one core, in the promised order: started, the response details,
// data, completion. The flags and the delivered count in the core remember how far it got, so each
// turn goes on where the last one stopped.
void TransferEngine::Impl::DispatchOne(Transfer::Core* core) {
  using Phase = Transfer::Core::Phase;
  if (!core->Live() || core->inCallback > 0 || core->phase == Phase::Queued || core->phase == Phase::Finished)
    return;
  // Usable only while the core is live: after a callback that destroyed the Transfer this refers
  // to nothing, so each false from call must lead straight out, as it does below.
  Transfer& t = *core->owner;
  // Runs one client callback; false when the transfer ended or went meanwhile.
  auto call = [core](auto&& fn) {
    // The count keeps Dispatch from freeing the core during the callback, so reading it afterwards
    // is valid even if the client destroyed the Transfer.
    ++core->inCallback;
    fn();
    --core->inCallback;
    return core->Live();
  };
  if (!core->startedSent) {
    core->startedSent = true;
    if (core->cb.started && !call([&] { core->cb.started(t); })) return;
  }
  const bool good = core->result == Result::Pending || core->result == Result::Success;
  // The test for Success covers an empty body: OnWrite did not run then, so responseKnown is still
  // false. A transfer that failed before this point skips the response and data steps and goes on
  // to completion.
  if (good && (core->responseKnown || core->result == Result::Success) && !core->responseSent) {
    core->responseSent = true;
    if (core->mimeType.empty()) {
      const auto path = UrlToFilePath(core->url);
      core->mimeType = GuessMimeType(
          path ? *path : LastSegment(core->effectiveUrl.empty() ? core->url : core->effectiveUrl));
    }
    // Tells the expected size before any data, with 0 bytes received.
    if (core->cb.progress && !call([&] { core->cb.progress(t, 0, core->expected); })) return;
    bool accepted = true;
    if (core->cb.mimeType && !call([&] { accepted = core->cb.mimeType(t, core->mimeType); })) return;
    if (!accepted) {
      // Stops a download that is still running and moves it to CurlDone, so the end of this
      // function can report the refusal in the same turn.
      if (core->easy) EndCurl(core);
      core->written = core->delivered;  // nothing more goes out
      core->result = Result::Aborted;
      core->message =
          "The content type \"" + core->mimeType + "\" was not accepted: " + UrlForDisplay(core->url);
    } else if (core->cb.cacheFile && !call([&] { core->cb.cacheFile(t, core->cachePath); })) {
      return;
    }
  }
  // A failure after the response went out does not stop this: the client still gets the bytes that
  // arrived before the error, then the completion.
  if (core->responseSent && core->result != Result::Aborted) {
    std::vector<char> buffer;
    // Both counts are read afresh on each round, since a nested event loop in a callback may let
    // more bytes arrive. With 150000 bytes waiting, the blocks are 65536, 65536 and 18928.
    while (core->delivered < core->written) {
      buffer.resize(
          static_cast<std::size_t>(std::min<std::int64_t>(kReadChunk, core->written - core->delivered)));
      // pread takes its own offset and leaves the file position alone, so OnWrite goes on
      // appending at the end.
      const ssize_t n = ::pread(core->fd, buffer.data(), buffer.size(), static_cast<off_t>(core->delivered));
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        if (core->easy) EndCurl(core);
        // A read of 0 bytes means that the file became shorter than counted, which is reported as
        // EIO. Dropping the rest below lets the completion step run.
        core->result = Result::Failed;
        core->message = (core->inPlace ? "The file " : "The cache file ") + core->cachePath +
                        (core->inPlace ? " cannot be read: " : " cannot be read back: ") +
                        std::strerror(n < 0 ? errno : EIO);
        core->written = core->delivered;
        break;
      }
      // Raised before the callbacks, so BytesReceived already includes the block the client is
      // being given.
      core->delivered += n;
      if (core->cb.data && !call([&] { core->cb.data(t, buffer.data(), static_cast<std::size_t>(n)); }))
        return;
      if (core->cb.progress && !call([&] { core->cb.progress(t, core->delivered, core->expected); })) return;
    }
  }
  // A failure before the response was handed out discards what had arrived.
  if (core->phase == Phase::CurlDone && (!core->responseSent || core->delivered >= core->written)) {
    // Set before the completion callback, so Finished and GetResult already give the final answer
    // there, an Abort from inside it changes nothing, and a nested Dispatch does not report twice.
    core->phase = Phase::Finished;
    if (core->fd >= 0) ::close(core->fd);
    core->fd = -1;
    // A failed transfer leaves no file behind, and the cleared path makes CacheFilePath empty as
    // well. A local file read in place is not touched.
    if (core->result != Result::Success && !core->cachePath.empty()) {
      if (!core->inPlace) ::unlink(core->cachePath.c_str());
      core->cachePath.clear();
    }
    if (core->cb.completed) call([&] { core->cb.completed(t, core->result, core->message); });
  }
}

// Transfer ------------------------------------------------------------------------

Transfer::Transfer(Core* core) : core_(core) {}

Transfer::~Transfer() {
  if (!core_->engine) {
    delete core_;  // the engine went first and left the core to us
    return;
  }
  // The core is only marked here, as this destructor may run inside one of its own callbacks; the
  // turn booked below lets Dispatch free it.
  core_->engine->AbortCore(core_);
  core_->owner = nullptr;
  core_->detached = true;
  core_->engine->ScheduleDispatch();
}

void Transfer::Abort() {
  if (core_->engine) core_->engine->AbortCore(core_);
}

const std::string& Transfer::Url() const { return core_->url; }
std::string Transfer::EffectiveUrl() const {
  return core_->effectiveUrl.empty() ? core_->url : core_->effectiveUrl;
}
Result Transfer::GetResult() const {
  // The core's result can be fixed while data is still waiting to go out, so callers see Pending
  // until completion is due.
  return core_->phase == Core::Phase::Finished ? core_->result : Result::Pending;
}
const std::string& Transfer::Message() const { return core_->message; }
// Like the cache path below, empty until the response step has run, although the core may know it
// earlier.
std::string Transfer::MimeType() const { return core_->responseSent ? core_->mimeType : std::string(); }
std::string Transfer::CacheFilePath() const { return core_->responseSent ? core_->cachePath : std::string(); }
// Counts what the client was given, not what has reached the cache file.
std::int64_t Transfer::BytesReceived() const { return core_->delivered; }
std::int64_t Transfer::BytesExpected() const { return core_->expected; }
long Transfer::ResponseCode() const { return core_->responseCode; }
bool Transfer::Finished() const { return core_->phase == Core::Phase::Finished; }

// TransferEngine ------------------------------------------------------------------

TransferEngine::TransferEngine() : impl_(std::make_unique<Impl>()) {}
// Defined here and not in the header, because destroying the unique_ptr needs the complete Impl.
TransferEngine::~TransferEngine() = default;

// Only queues the core and books a dispatch turn; even a bad URL is looked at in that turn, which
// is how nothing is called back before the return. The engine must outlive the call, but not the
// Transfer it gives out.
std::unique_ptr<Transfer> TransferEngine::Start(const std::string& url, TransferCallbacks callbacks,
                                                const TransferOptions& options) {
  auto core = std::make_unique<Transfer::Core>();
  core->engine = impl_.get();
  core->url = url;
  core->cb = std::move(callbacks);
  core->options = options;
  // The constructor is private, so make_unique cannot reach it. The pointer is taken before the
  // core moves into the list, and moving the unique_ptr does not change the address.
  std::unique_ptr<Transfer> transfer(new Transfer(core.get()));
  core->owner = transfer.get();
  impl_->cores.push_back(std::move(core));
  impl_->ScheduleDispatch();
  return transfer;
}

// Aborted and detached cores may stay in the list for a while, so they are filtered out instead of
// taking the list's size.
int TransferEngine::ActiveCount() const {
  return static_cast<int>(std::count_if(impl_->cores.begin(), impl_->cores.end(), [](const auto& c) {
    return c->Live() && c->phase != Transfer::Core::Phase::Finished;
  }));
}

std::string TransferEngine::DefaultCacheDir() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (base.isEmpty()) base = QDir::homePath() + "/.cache";
  return (base + "/downloads").toStdString();
}

bool IsFetchableUrl(const std::string& url) {
  const std::string scheme = UrlScheme(url);
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "file";
}

std::string GuessMimeType(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  // The folder part is cut off first, so a dot in it does not count: "a.b/c" has no extension.
  const std::string ext = SafeExtension(slash == std::string::npos ? fileName : fileName.substr(slash + 1));
  // The kinds of file scenes refer to, so the answer does not hang on which MIME
  // database the system has; the database for the rest.
  static const std::map<std::string, std::string> known = {
      {"wrl", "model/vrml"},
      {"vrml", "model/vrml"},
      {"wrz", "model/vrml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"jpe", "image/jpeg"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"wav", "audio/x-wav"},
      {"mid", "audio/midi"},
      {"midi", "audio/midi"},
      {"mp3", "audio/mpeg"},
      {"mpg", "video/mpeg"},
      {"mpeg", "video/mpeg"},
      {"avi", "video/x-msvideo"},
      {"mov", "video/quicktime"},
      {"js", "application/javascript"},
      {"class", "application/java-vm"},
      {"txt", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"gz", "application/gzip"},
  };
  if (auto it = known.find(ext); it != known.end()) return it->second;
  if (!ext.empty()) {
    static const QMimeDatabase db;
    // The made-up name "x." plus the extension is matched by its pattern alone, so no file is
    // opened. The database's default type means that it found no match, and the generic answer
    // below is given.
    const QMimeType type =
        db.mimeTypeForFile(QString::fromStdString("x." + ext), QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault()) return type.name().toStdString();
  }
  return "application/octet-stream";
}

// Looks at files directly in dir that carry the prefix AddToMulti gives its cache files. Age is
// taken from the last modification, so a download that keeps writing keeps its file young.
int PruneCacheFiles(const std::string& dir, std::int64_t maxAgeSeconds) {
  const QDir folder(QString::fromStdString(dir));
  const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-maxAgeSeconds);
  int removed = 0;
  for (const QFileInfo& info : folder.entryInfoList({"dl-*"}, QDir::Files | QDir::Hidden)) {
    // Links are skipped, and a file dated exactly at the limit stays.
    if (info.isSymLink() || info.lastModified().toUTC() >= limit) continue;
    if (QFile::remove(info.absoluteFilePath())) ++removed;
  }
  return removed;
}

}  // namespace net
