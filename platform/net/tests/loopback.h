// Test helpers for downloads: a Qt application for the event loop, waiting on it,
// a loopback HTTP server with canned answers, and a recorder of transfer callbacks.
// The resource loader's tests use them too (target rw_net_testsupport).
#pragma once

#include "net/transfer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace loopback {

// GoogleTest calls SetUp before the first test and TearDown after the last, so the Qt application
// that event loops, timers and sockets rely on exists for the whole run.
class AppEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // Static because QCoreApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "net_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
// A test program with widgets makes its own QApplication and defines
// LOOPBACK_OWN_APPLICATION before including this file.
#ifndef LOOPBACK_OWN_APPLICATION
[[maybe_unused]] inline testing::Environment* const kEnv =
    testing::AddGlobalTestEnvironment(new AppEnvironment);
#endif

// Runs the event loop until done() holds or ms pass, testing every stepMs; false on
// time-out.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000, int stepMs = 5) {
  QElapsedTimer clock;
  clock.start();
  // The condition is tested before the clock, so one that already holds returns true without
  // running the event loop, and one met during the last step still counts.
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    // Each step runs a short loop of its own; sockets and timers deliver their signals inside
    // exec(), which is where the awaited state changes.
    QEventLoop loop;
    QTimer::singleShot(stepMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Runs the event loop for the full time whatever happens, which suits checks that nothing more
// arrives.
inline void Spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Repeatable pseudo-random bytes: the same seed gives the same sequence, and a shorter pattern is
// the start of a longer one.
inline std::string Pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (char& c : s) {
    // Unsigned arithmetic wraps, which this generator relies on. The byte is taken from bits 16 to
    // 23, as the lowest bits repeat after short periods; seed 1 gives 0x41C67EA6 and so the byte
    // 0xC6.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// A small HTTP/1.1 server on 127.0.0.1: each path has a canned answer, sent at once,
// late, held back or in timed chunks; every connection closes after one answer. A
// request target with a query takes the route of its path unless the whole target
// has one of its own.
class TestServer {
 public:
  // The defaults describe a plain 200 answer sent at once. Tests fill the first members by
  // position, as in {200, "model/vrml", body}, so their order matters.
  struct Route {
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::string body;
    std::string location;  // for redirects
    int chunkSize = 0;     // 0: the whole body at once
    int chunkDelayMs = 0;
    bool withLength = true;                      // Content-Length, else the end is the close
    std::size_t stallAfter = std::string::npos;  // body bytes sent before going silent
    bool closeEarly = false;                     // with stallAfter: hangs up instead of going silent
    bool silent = false;                         // never answers at all
    int delayMs = 0;                             // waits this long before answering
    bool held = false;                           // answers only once Release(path) is called
  };

  // With a TLS configuration the server speaks https.
  explicit TestServer(const QSslConfiguration* tls = nullptr) {
    // QSslServer derives from QTcpServer, so everything after this choice treats both kinds alike.
    if (tls) {
      auto ssl = std::make_unique<QSslServer>();
      ssl->setSslConfiguration(*tls);
      server_ = std::move(ssl);
    } else {
      server_ = std::make_unique<QTcpServer>();
    }
    scheme_ = tls ? "https" : "http";
    // Port 0 lets the system pick a free port, which Url() reads back.
    EXPECT_TRUE(server_->listen(QHostAddress(QHostAddress::LocalHost), 0));
    // This signal comes once a socket is in the pending queue, for a TLS server after the
    // handshake, so Accept() deals with connections ready for HTTP.
    QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, [this] {
      while (QTcpSocket* s = server_->nextPendingConnection()) Accept(s);
    });
  }

  std::string Url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(server_->serverPort()) + path;
  }
  std::string Base() const { return Url("/"); }
  // Replaces an existing route. Answer() looks the route up again when it sends, so a change also
  // reaches requests still delayed or held.
  void Add(const std::string& path, Route route) { routes_[path] = std::move(route); }
  // The request targets received (path and query), in order.
  const std::vector<std::string>& Requests() const { return requests_; }
  // Compares whole targets: a request for "/a?x=1" is not counted under "/a".
  int Count(const std::string& target) const {
    return static_cast<int>(std::count(requests_.begin(), requests_.end(), target));
  }
  // Sends the answers held back for this route.
  void Release(const std::string& path) {
    // Cleared first, so later requests for this path are no longer held back.
    routes_[path].held = false;
    // The list is taken out of the map before any answer is sent. Its pointers turn null when a
    // socket is deleted, so clients that have gone are skipped.
    auto waiting = std::move(held_[path]);
    held_.erase(path);
    for (const QPointer<QTcpSocket>& s : waiting)
      if (s) Answer(s, path);
  }

 private:
  void Accept(QTcpSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    // Deletion is deferred because the signal is emitted from within the socket's own code.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      buffer->append(socket->readAll());
      // Headers may arrive in several reads, so the text is gathered until the blank line. The
      // property keeps later data on the same connection from causing a second answer.
      if (!buffer->contains("\r\n\r\n") || socket->property("answered").toBool()) return;
      socket->setProperty("answered", true);
      // "GET /a?x=1 HTTP/1.1" splits into three words, of which the second is the target.
      const QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
      const std::string target = words.size() > 1 ? words[1].toStdString() : "/";
      requests_.push_back(target);
      const std::string key = RouteKey(target);
      const Route r = RouteFor(key);
      // The request is already recorded, so a test can see it although no answer follows. Silence
      // takes precedence over holding, and holding over a delay.
      if (r.silent) return;
      if (r.held) {
        held_[key].emplace_back(socket);
      } else if (r.delayMs > 0) {
        // With the socket as context, the timer's call is dropped if the socket is deleted first.
        QTimer::singleShot(r.delayMs, socket, [this, socket, key] { Answer(socket, key); });
      } else {
        Answer(socket, key);
      }
    });
  }

  // An exact match wins; otherwise the query is cut off, so "/a?x=1" uses the route of "/a".
  // Without a query the whole target is the key.
  std::string RouteKey(const std::string& target) const {
    if (routes_.count(target)) return target;
    return target.substr(0, target.find('?'));
  }

  // Returns a copy, so an answer in progress is not affected by later changes to the map. Unknown
  // keys get a 404.
  Route RouteFor(const std::string& key) const {
    auto it = routes_.find(key);
    return it != routes_.end() ? it->second : Route{404, "text/plain", "no such thing"};
  }

  void Answer(QTcpSocket* socket, const std::string& key) {
    const Route r = RouteFor(key);
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    if (!r.contentType.empty()) head += "Content-Type: " + r.contentType + "\r\n";
    if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
    // Announces the full body even when stallAfter cuts it: with 1000 bytes and a stall after 400,
    // the client is promised 1000 and receives 400.
    if (r.withLength) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    head += "\r\n";
    socket->write(head.data(), static_cast<qint64>(head.size()));
    const std::string body = r.body.substr(0, r.stallAfter);
    const bool stalls = r.stallAfter != std::string::npos && !r.closeEarly;
    if (r.chunkSize <= 0) {
      socket->write(body.data(), static_cast<qint64>(body.size()));
      // disconnectFromHost() closes only after pending writes have gone out. A stalling answer
      // leaves the connection open instead.
      if (!stalls) socket->disconnectFromHost();
      return;
    }
    // Timed chunks; the timer belongs to the socket so it goes with it.
    auto* timer = new QTimer(socket);
    // Shared because the count must outlive this function and persist between ticks.
    auto offset = std::make_shared<std::size_t>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, offset, r, stalls] {
      // The last chunk may be shorter: 10 bytes in chunks of 4 go out as 4, 4 and 2. The first
      // chunk leaves after one interval, not at once.
      const std::size_t n =
          std::min<std::size_t>(static_cast<std::size_t>(r.chunkSize), body.size() - *offset);
      socket->write(body.data() + *offset, static_cast<qint64>(n));
      *offset += n;
      if (*offset >= body.size()) {
        timer->stop();
        if (!stalls) socket->disconnectFromHost();
      }
    });
    timer->start(r.chunkDelayMs);
  }

  // Accepted sockets are children of this server and are destroyed with it.
  std::unique_ptr<QTcpServer> server_;
  std::string scheme_;
  std::map<std::string, Route> routes_;
  // Connections waiting for Release(), by route key, in order of arrival.
  std::map<std::string, std::vector<QPointer<QTcpSocket>>> held_;
  std::vector<std::string> requests_;
};

// Everything one transfer reported.
struct Record {
  std::vector<std::string> events;
  std::string data;
  std::string mime;
  std::string cacheFile;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  net::Result result = net::Result::Pending;
  std::string message;
  bool done = false;
  int dataCalls = 0;

  // The callbacks capture this record's address, so it must stay in place and outlive any transfer
  // that may still call them.
  net::TransferCallbacks Callbacks() {
    net::TransferCallbacks cb;
    cb.started = [this](net::Transfer&) { events.push_back("started"); };
    cb.progress = [this](net::Transfer&, std::int64_t r, std::int64_t e) { progress.emplace_back(r, e); };
    cb.mimeType = [this](net::Transfer&, const std::string& m) {
      events.push_back("mime");
      mime = m;
      return true;
    };
    cb.cacheFile = [this](net::Transfer&, const std::string& p) {
      events.push_back("cache");
      cacheFile = p;
    };
    cb.data = [this](net::Transfer&, const char* b, std::size_t n) {
      // A run of data calls leaves a single "data" entry, so the event order can be compared
      // however the bytes were split; dataCalls keeps the real number.
      if (events.empty() || events.back() != "data") events.push_back("data");
      data.append(b, n);
      ++dataCalls;
    };
    cb.completed = [this](net::Transfer&, net::Result r, const std::string& m) {
      events.push_back("completed");
      result = r;
      message = m;
      // Set last, so a test waiting on it finds the result and message filled in.
      done = true;
    };
    return cb;
  }
};

// A failed open returns a marker text rather than an empty string, so it cannot be mistaken for an
// empty file.
inline std::string ReadFile(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
  return f.readAll().toStdString();
}

// Hidden files count as well, subdirectories do not.
inline int FilesIn(const QTemporaryDir& dir) {
  return static_cast<int>(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size());
}

// A small FTP server on 127.0.0.1 (passive mode only) serving files from memory.
class FtpServer {
 public:
  FtpServer() {
    EXPECT_TRUE(control_.listen(QHostAddress(QHostAddress::LocalHost), 0));
    QObject::connect(&control_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = control_.nextPendingConnection()) Accept(s);
    });
  }
  std::string Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(control_.serverPort()) + path;
  }
  void Add(const std::string& path, std::string bytes) { files_[path] = std::move(bytes); }
  const std::vector<std::string>& Commands() const { return commands_; }

 private:
  // State of one control connection. The working directory ends in a slash, so a relative name can
  // simply be appended. The data socket belongs to the passive listener that accepted it.
  struct Session {
    std::string cwd = "/";
    QByteArray pending;
    std::unique_ptr<QTcpServer> passive;
    QTcpSocket* data = nullptr;
    std::string toSend;
    bool sending = false;
  };

  static void Reply(QTcpSocket* s, const std::string& line) {
    const std::string l = line + "\r\n";
    s->write(l.data(), static_cast<qint64>(l.size()));
  }

  void Accept(QTcpSocket* s) {
    auto session = std::make_shared<Session>();
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, session] {
      session->pending.append(s->readAll());
      // One read may hold several commands or part of one; whole lines are handled in order and
      // the remainder waits for the next read.
      for (qsizetype eol; (eol = session->pending.indexOf("\r\n")) >= 0;) {
        const std::string line = session->pending.left(eol).toStdString();
        session->pending.remove(0, eol + 2);
        Command(s, *session, line);
      }
    });
    // In FTP the server speaks first, so the greeting goes out without waiting for a command.
    Reply(s, "220 ready");
  }

  // Sends the file once both the RETR and the data connection are there.
  void MaybeSend(QTcpSocket* control, Session& session) {
    // Called from both RETR and the new data connection, since either may be noticed first; the
    // call that finds both present does the sending.
    if (!session.sending || !session.data) return;
    session.data->write(session.toSend.data(), static_cast<qint64>(session.toSend.size()));
    // Closing the data connection marks the end of the file. The state is then reset, so the next
    // RETR needs a new connection.
    session.data->disconnectFromHost();
    session.sending = false;
    session.data = nullptr;
    Reply(control, "226 done");
  }

  void Command(QTcpSocket* s, Session& session, const std::string& line) {
    const std::size_t sp = line.find(' ');
    const std::string verb = line.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    commands_.push_back(line);
    // With the directory "/pub/", the argument "world.wrl" becomes "/pub/world.wrl"; an argument
    // starting with a slash is used as it is.
    const std::string path = !arg.empty() && arg[0] == '/' ? arg : session.cwd + arg;
    if (verb == "USER") {
      Reply(s, "331 password please");
    } else if (verb == "PASS") {
      Reply(s, "230 welcome");
    } else if (verb == "PWD") {
      Reply(s, "257 \"" + session.cwd + "\"");
    } else if (verb == "CWD") {
      session.cwd = path.back() == '/' ? path : path + "/";
      Reply(s, "250 ok");
    } else if (verb == "EPSV") {
      session.passive = std::make_unique<QTcpServer>();
      session.passive->listen(QHostAddress(QHostAddress::LocalHost), 0);
      // The session is owned by the readyRead handler of the same control socket, which is also
      // the context of this connection.
      Session* sp2 = &session;
      QObject::connect(session.passive.get(), &QTcpServer::newConnection, s, [this, s, sp2] {
        sp2->data = sp2->passive->nextPendingConnection();
        MaybeSend(s, *sp2);
      });
      // The reply carries only a port; the client connects to the host it already uses.
      Reply(s,
            "229 Entering Extended Passive Mode (|||" + std::to_string(session.passive->serverPort()) + "|)");
    } else if (verb == "TYPE") {
      Reply(s, "200 ok");
    } else if (verb == "SIZE") {
      auto it = files_.find(path);
      // The size, such as "213 70000", tells the client the total before the transfer starts.
      Reply(s, it == files_.end() ? "550 no such file" : "213 " + std::to_string(it->second.size()));
    } else if (verb == "RETR") {
      auto it = files_.find(path);
      // Refused before anything is marked for sending, so an open data connection receives no
      // bytes.
      if (it == files_.end()) {
        Reply(s, "550 no such file");
        return;
      }
      // Must come before MaybeSend(), which may send the file and the closing 226 straight away.
      Reply(s, "150 here it comes");
      session.toSend = it->second;
      session.sending = true;
      MaybeSend(s, session);
    } else if (verb == "QUIT") {
      Reply(s, "221 bye");
      s->disconnectFromHost();
    } else {
      // Other commands, PASV among them, are refused, which leaves EPSV as the only way to open a
      // data connection.
      Reply(s, "502 not here");
    }
  }

  QTcpServer control_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> commands_;
};

}  // namespace loopback
