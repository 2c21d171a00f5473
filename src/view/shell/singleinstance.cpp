#include "view/shell/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

#include <functional>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "net/urlparser.h"
#include "registry/registry.h"

namespace {

constexpr char kMagic[4] = {'R', 'W', 'O', 'P'};
constexpr int kHeaderBytes = 8;
constexpr char kAck = 'K';

QByteArray Encode(const QByteArray& name) {
  QByteArray message(kMagic, 4);
  const auto n = static_cast<quint32>(name.size());
  message.append(static_cast<char>((n >> 24) & 0xFF));
  message.append(static_cast<char>((n >> 16) & 0xFF));
  message.append(static_cast<char>((n >> 8) & 0xFF));
  message.append(static_cast<char>(n & 0xFF));
  return message + name;
}

// One incoming hand-over: reads a bounded message, then answers and goes.
class HandOverConnection : public QObject {
public:
  HandOverConnection(QLocalSocket* socket, SingleInstance* owner, std::function<void(const QString&)> deliver)
      : QObject(owner), socket_(socket), deliver_(std::move(deliver)) {
    socket_->setParent(this);
    connect(socket_, &QLocalSocket::readyRead, this, &HandOverConnection::OnReadyRead);
    connect(socket_, &QLocalSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(SingleInstance::kReadTimeoutMs, this, [this] { Drop(); });
  }

private:
  void OnReadyRead() {
    if (done_) return;
    // Never hold more than one whole message.
    const qint64 wanted = (expected_ < 0 ? kHeaderBytes : kHeaderBytes + expected_) - buffer_.size();
    if (wanted > 0) buffer_ += socket_->read(wanted);
    if (expected_ < 0 && buffer_.size() >= kHeaderBytes) {
      if (buffer_.left(4) != QByteArray(kMagic, 4)) return Drop();
      const auto* b = reinterpret_cast<const unsigned char*>(buffer_.constData()) + 4;
      const quint32 n = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
      if (n == 0 || n > static_cast<quint32>(SingleInstance::kMaxNameBytes)) return Drop();
      expected_ = static_cast<qint64>(n);
      if (socket_->bytesAvailable() > 0) return OnReadyRead();
    }
    if (expected_ < 0 || buffer_.size() < kHeaderBytes + expected_) return;

    QByteArray bytes = buffer_.mid(kHeaderBytes);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString name = decoder.decode(bytes);
    if (decoder.hasError() || bytes.contains('\0')) return Drop();
    done_ = true;
    socket_->write(&kAck, 1);
    socket_->flush();
    socket_->disconnectFromServer();
    deliver_(name);
  }

  void Drop() {
    if (done_) return;
    done_ = true;
    socket_->abort();
    deleteLater();
  }

  QLocalSocket* socket_;
  std::function<void(const QString&)> deliver_;
  QByteArray buffer_;
  qint64 expected_ = -1;
  bool done_ = false;
};

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

QString SingleInstance::ServerPath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder + QStringLiteral("/reelwright-%1-%2.socket")
                      .arg(static_cast<qulonglong>(::getuid()))
                      .arg(InstanceKey());
}

QString SingleInstance::InstanceKey() {
  // A program on another display, or one with settings of its own, is another
  // program: a start there must not hand its scene to a window here.
  QByteArray display = qgetenv("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = qgetenv("DISPLAY");
  const QByteArray hive = QByteArray::fromStdString(registry::RegUserHivePath());
  const QByteArray hash =
      QCryptographicHash::hash("display\n" + display + "\nsettings\n" + hive, QCryptographicHash::Sha256);
  return QString::fromLatin1(hash.toHex().left(16));
}

std::string SingleInstance::AbsoluteSceneName(const std::string& name) {
  net::UrlParts parts;
  net::ParseUrl(name, parts);
  if (parts.kind != net::kUrlNoScheme) return name;
  QString path = QString::fromStdString(name).trimmed();
  if (path.isEmpty() || QDir::isAbsolutePath(path)) return name;
  return QDir::cleanPath(QDir::current().absoluteFilePath(path)).toStdString();
}

bool SingleInstance::PeerIsSameUser(int fd) {
  if (fd < 0) return false;
#if defined(__linux__)
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  return cred.uid == ::getuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return false;
  return uid == ::getuid();
#endif
}

bool SingleInstance::TryHandOver(const std::string& name, int timeoutMs) {
  QByteArray bytes = QByteArray::fromStdString(AbsoluteSceneName(name));
  if (bytes.isEmpty() || bytes.size() > kMaxNameBytes) return false;
  QLocalSocket socket;
  socket.connectToServer(ServerPath());
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(Encode(bytes));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  }
  char answer = 0;
  return socket.read(&answer, 1) == 1 && answer == kAck;
}

bool SingleInstance::Listen() {
  if (IsListening()) return true;
  const QString path = ServerPath();
  // Two programs starting at once settle who listens under this lock.
  QLockFile lock(path + QStringLiteral(".lock"));
  if (!lock.tryLock(2000)) return false;
  // Someone answering there is a running program; a socket file nobody answers on
  // was left by one that ended. (Listening would silently replace either.)
  {
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(1000)) {
      probe.abort();
      return false;
    }
  }
  QLocalServer::removeServer(path);
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path)) {
    delete server;
    return false;
  }
  server_ = server;
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
  return true;
}

bool SingleInstance::IsListening() const { return server_ && server_->isListening(); }

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!PeerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    QPointer<SingleInstance> self(this);
    new HandOverConnection(socket, this, [self](const QString& name) {
      if (self) emit self->sceneNameReceived(name);
    });
  }
}
