// Downloads over https from a loopback server with a certificate of our own.
#include "loopback.h"
#include "net/transfer.h"

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslKey>

namespace {

using namespace loopback;

// Used twice: the server presents this certificate, and the client is given the same file as its
// CA file.
const std::string kCert = std::string(REELWRIGHT_TEST_DATA) + "/loopback-cert.pem";

// Builds the server side from a PEM certificate and its RSA key. An unreadable file marks the
// calling test as failed but does not end it here.
QSslConfiguration ServerTls() {
  QFile cert(QString::fromStdString(kCert));
  QFile key(QStringLiteral(REELWRIGHT_TEST_DATA "/loopback-key.pem"));
  EXPECT_TRUE(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(QSslCertificate(cert.readAll(), QSsl::Pem));
  tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem));
  // Concerns client certificates only: the server asks for none. The client's check of the server
  // is unaffected.
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  return tls;
}

TEST(HttpsTransfer, VerifiesTheServer) {
  if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend for the test server";
  const QSslConfiguration tls = ServerTls();
  TestServer server(&tls);
  const std::string body = Pattern(30000, 9);
  server.Add("/secure.wrl", {200, "model/vrml", body});
  QTemporaryDir cache;
  net::TransferEngine engine;
  net::TransferOptions o;
  o.cacheDir = cache.path().toStdString();
  o.stallTimeoutMs = 3000;

  // Trusted: fetched like any other download.
  o.caFile = kCert;
  Record ok;
  auto t = engine.Start(server.Url("/secure.wrl"), ok.Callbacks(), o);
  ASSERT_TRUE(WaitFor([&] { return ok.done; }));
  EXPECT_EQ(ok.result, net::Result::Success) << ok.message;
  EXPECT_TRUE(ok.data == body);
  EXPECT_EQ(ok.mime, "model/vrml");

  // Not trusted by the system: refused, and nothing was asked of the server.
  o.caFile.clear();
  // Server, path and remaining options stay the same, so the missing CA file is the only
  // difference from the first download.
  const std::size_t before = server.Requests().size();
  Record untrusted;
  auto t2 = engine.Start(server.Url("/secure.wrl"), untrusted.Callbacks(), o);
  ASSERT_TRUE(WaitFor([&] { return untrusted.done; }));
  EXPECT_EQ(untrusted.result, net::Result::Failed);
  // The message is checked too, so that a time-out or a refused connection cannot pass for a
  // rejected certificate.
  EXPECT_NE(untrusted.message.find("certificate"), std::string::npos) << untrusted.message;
  EXPECT_TRUE(untrusted.data.empty());
  // The server records a target once it has read the request headers, so an unchanged count shows
  // that no request got through.
  EXPECT_EQ(server.Requests().size(), before);
}

}  // namespace
