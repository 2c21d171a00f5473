// One running program per user, display and settings folder: a scene opened from the file manager while the
// program runs goes to the running window.
//
// The first program listens on a local socket in the user's runtime folder. A later
// start with a scene name hands the name over and exits. The listener takes names
// only from processes of the same user and only in a small, bounded message:
//   "RWOP", the name's length as 4 bytes (big-endian), the name in UTF-8;
// it answers one byte 'K' once it has taken the name.
#pragma once

#include <QObject>
#include <QString>

#include <string>

class QLocalServer;

class SingleInstance : public QObject {
  Q_OBJECT
public:
  // The longest name a hand-over carries (bytes of UTF-8).
  static constexpr int kMaxNameBytes = 32 * 1024;
  // How long the listener waits for a whole message from one connection.
  static constexpr int kReadTimeoutMs = 5000;

  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // The socket's path: <runtime folder>/reelwright-<uid>-<key>.socket, the key from
  // the display and the settings folder the program runs with (InstanceKey).
  static QString ServerPath();
  static QString InstanceKey();

  // Second start: gives `name` to the program already running. True when that
  // program took it (this one should then exit); false when none runs or it did not
  // answer in time. A relative file name is made absolute against the current folder.
  static bool TryHandOver(const std::string& name, int timeoutMs = 3000);

  // First start: listens for hand-overs. A socket left behind by a program that
  // ended is replaced; false when another program listens already or listening fails.
  bool Listen();
  bool IsListening() const;

  // Relative local names become absolute; addresses and absolute paths stay.
  static std::string AbsoluteSceneName(const std::string& name);

  // True when the peer of the connected local socket `fd` runs as this user.
  static bool PeerIsSameUser(int fd);

signals:
  // A scene name handed over by a later start.
  void sceneNameReceived(const QString& name);

private:
  void OnNewConnection();

  QLocalServer* server_ = nullptr;
};
