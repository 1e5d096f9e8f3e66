// Trust store layouts of the distributions, and the variables that name them.

#include "platform/trust_store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/dialer.h"
#include "platform/openssl_owners.h"
#include "platform/tls.h"
#include "testing/scoped_env.h"
#include "testing/tls_server.h"

namespace nc::platform {
namespace {

using namespace std::chrono_literals;
using testkit::CertSpec;
using testkit::OneShotServer;
using testkit::TestCa;
namespace fs = std::filesystem;

using testkit::ScopedEnv;

// Trust stores laid out as distributions ship them, around one test CA.
class TrustStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nc-trust-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // A bundle holding another root before the CA, as a system bundle does.
    const auto other = testkit::makeCert(CertSpec("Other Root", "", -1, 30, true), nullptr);
    bundle_ = root_ / "bundle.pem";
    std::FILE* f = std::fopen(bundle_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, other.cert.get());
    std::fclose(f);
    std::ifstream ca(ca_.file());
    std::ofstream(bundle_, std::ios::app) << ca.rdbuf();
  }
  void TearDown() override { fs::remove_all(root_); }

  // A directory with the CA under its subject hash, as `openssl rehash` leaves it.
  fs::path hashedDir() {
    const fs::path dir = root_ / "hashed";
    fs::create_directories(dir);
    std::FILE* f = std::fopen(ca_.file().c_str(), "r");
    const X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert.get()));
    fs::copy_file(ca_.file(), dir / name, fs::copy_options::overwrite_existing);
    return dir;
  }
  // A directory holding the bundle alone, without hash links.
  fs::path bundleOnlyDir() {
    const fs::path dir = root_ / "bundle-dir";
    fs::create_directories(dir);
    fs::copy_file(bundle_, dir / "ca-bundle.crt", fs::copy_options::overwrite_existing);
    return dir;
  }

  Status handshake(const TrustLocations& trust) {
    const auto leaf = ca_.issue(CertSpec("api.test", "api.test"));
    OneShotServer server(OneShotServer::Mode::kTls, &leaf);
    return tlsHandshake("127.0.0.1", server.port(), "api.test", Deadline::after(5s), &trust);
  }

  TestCa ca_;
  fs::path root_;
  fs::path bundle_;
};

TEST_F(TrustStore, TrustsTheBundleTheDirectoriesAndBothTogether) {
  struct Case {
    const char* layout;
    TrustLocations trust;
    bool trusted;
  } cases[] = {
      {"bundle file only", {{bundle_}, {}}, true},
      {"hashed directory only", {{}, {hashedDir()}}, true},
      {"hashed directory and bundle", {{bundle_}, {hashedDir()}}, true},
      // Several distributions ship the directory with the bundle in it and no hash links: the
      // directory alone trusts nothing, the bundle file next to it everything.
      {"directory without hash links", {{}, {bundleOnlyDir()}}, false},
      {"directory without hash links, and the bundle", {{bundle_}, {bundleOnlyDir()}}, true},
      {"missing locations", {{root_ / "none.pem"}, {root_ / "none"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const Status result = handshake(c.trust);
    if (c.trusted) {
      EXPECT_TRUE(result.has_value()) << result.error().text();
    } else {
      // Nothing trusted at all is not an interception: the line says there was no root.
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().text().find(": no trusted root certificates to verify against ("),
                std::string::npos)
          << result.error().text();
    }
  }
}

std::string pemOf(X509* cert) {
  const BioPtr mem(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(mem.get(), cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(mem.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string hashName(X509* cert) {
  char name[24];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  return name;
}

// A root of the same subject in both places, one of them unusable (expired, or another key):
// every candidate is tried, whichever location holds the good one, as with
// `openssl verify -CAfile BUNDLE -CApath DIR`.
TEST_F(TrustStore, ABadCopyOfARootInOneLocationDoesNotHideTheGoodOneInTheOther) {
  const auto root = testkit::makeCert(CertSpec("Renewed Root", "", -1, 30, true), nullptr);
  const auto expired =
      testkit::makeCert(CertSpec("Renewed Root", "", -60, -30, true), nullptr, root.key.get());
  const auto rekeyed = testkit::makeCert(CertSpec("Renewed Root", "", -1, 30, true), nullptr);
  const auto leaf = testkit::makeCert(CertSpec("api.test", "api.test"), &root);
  struct Case {
    const char* layout;
    const testkit::KeyAndCert* inDir;
    const testkit::KeyAndCert* inBundle;
  } cases[] = {
      {"expired copy in the directory, good root in the bundle", &expired, &root},
      {"re-keyed root in the directory, good root in the bundle", &rekeyed, &root},
      {"good root in the directory, expired copy in the bundle", &root, &expired},
      {"good root in the directory, re-keyed root in the bundle", &root, &rekeyed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const fs::path dir = root_ / "both";
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeFile(dir / hashName(c.inDir->cert.get()), pemOf(c.inDir->cert.get()));
    const fs::path bundle = root_ / "both.pem";
    writeFile(bundle, pemOf(c.inBundle->cert.get()));
    OneShotServer server(OneShotServer::Mode::kTls, &leaf);
    const TrustLocations trust{{bundle}, {dir}};
    const Status result =
        tlsHandshake("127.0.0.1", server.port(), "api.test", Deadline::after(5s), &trust);
    EXPECT_TRUE(result.has_value()) << result.error().text();
  }
}

// A bundle with a block that does not parse still trusts every certificate that does, and
// when the root is not among them the failure says what was wrong with the bundle.
TEST_F(TrustStore, MalformedBlocksAreSkippedAndNamedWhenTheRootIsMissing) {
  std::ifstream caFile(ca_.file());
  const std::string caPem((std::istreambuf_iterator<char>(caFile)), {});
  const std::string badBase64 =
      "-----BEGIN CERTIFICATE-----\nMIIB!!!!not*base64\n-----END CERTIFICATE-----\n";
  const std::string truncated = caPem.substr(0, caPem.size() / 2);
  struct Case {
    const char* layout;
    std::string bundle;
  } trusted[] = {
      {"bad base64 after the root", caPem + badBase64},
      {"bad base64 before the root", badBase64 + caPem},
      {"a truncated certificate at the end", caPem + truncated},
      {"a truncated certificate before the root", truncated + caPem},
  };
  const fs::path bundle = root_ / "broken.pem";
  for (const auto& c : trusted) {
    SCOPED_TRACE(c.layout);
    writeFile(bundle, c.bundle);
    EXPECT_TRUE(handshake({{bundle}, {}}).has_value());
  }

  const auto other = testkit::makeCert(CertSpec("Other Root", "", -1, 30, true), nullptr);
  writeFile(bundle, badBase64 + pemOf(other.cert.get()) + truncated);
  const Status result = handshake({{bundle}, {}});
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().text(), ::testing::EndsWith("; trust store: " + bundle.string() +
                                                         ": 2 malformed certificates skipped"));
}

// A trust location that a variable names but that is not there is named in the failure: a
// copied environment otherwise reads like an interception.
TEST_F(TrustStore, AMissingLocationNamedByAVariableIsNamedInTheFailure) {
  const fs::path hashed = hashedDir();
  const auto otherCa = testkit::makeCert(CertSpec("Elsewhere CA", "", -1, 30, true), nullptr);
  const auto leaf = testkit::makeCert(CertSpec("api.test", "api.test"), &otherCa);
  const ScopedEnv file("SSL_CERT_FILE", (root_ / "gone.pem").string());
  const ScopedEnv dirs("SSL_CERT_DIR", hashed.string() + ":" + (root_ / "gone").string());
  const TrustLocations where = systemTrustLocations();
  OneShotServer server(OneShotServer::Mode::kTls, &leaf);
  const Status result =
      tlsHandshake("127.0.0.1", server.port(), "api.test", Deadline::after(5s), &where);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().text(),
              ::testing::EndsWith("issuer \"CN=Elsewhere CA\"; trust store: SSL_CERT_DIR names " +
                                  (root_ / "gone").string() +
                                  ": no such file or directory; SSL_CERT_FILE names " +
                                  (root_ / "gone.pem").string() + ": no such file or directory"))
      << result.error().text();
}

// A FIFO where a bundle or a hash link should be is not opened for reading in a way that
// waits for a writer; the failure names it.
TEST_F(TrustStore, AFifoIsNotWaitedOn) {
  const fs::path fifo = root_ / "fifo.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path dir = root_ / "fifo-dir";
  fs::create_directories(dir);
  const auto leaf = ca_.issue(CertSpec("api.test", "api.test"));
  // The CA's hash: the leaf's issuer name is the CA's subject.
  char name[24];
  std::snprintf(name, sizeof name, "%08lx.0", X509_issuer_name_hash(leaf.cert.get()));
  ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);

  // A reader blocked in open() would let this writer's non-blocking open through; the writer
  // then closes at once, which ends that reader's wait (the old behaviour), and says so. It
  // starts only after 3 s, long after a handshake that did not wait is done: a non-blocking
  // open for reading, which the store may make before it sees a FIFO, also lets a writer
  // through for an instant, and that is no wait.
  std::atomic<bool> done{false};
  std::atomic<bool> readerWaited{false};
  std::thread writer([&] {
    const auto start = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - start < 3s) {
      std::this_thread::sleep_for(5ms);
    }
    while (!done) {
      for (const fs::path& p : {fifo, dir / name}) {
        const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          readerWaited = true;
          ::close(fd);
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  OneShotServer server(OneShotServer::Mode::kTls, &leaf);
  const TrustLocations trust{{fifo}, {dir}};
  const Status result =
      tlsHandshake("127.0.0.1", server.port(), "api.test", Deadline::after(10s), &trust);
  done = true;
  writer.join();
  EXPECT_FALSE(readerWaited);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().text(), ::testing::HasSubstr(fifo.string() + ": not a regular file"));
  EXPECT_THAT(result.error().text(),
              ::testing::HasSubstr((dir / name).string() + ": not a regular file"));
}

// Reading a bundle too large for the probe's time stops at the probe's deadline, and the
// failure says so instead of naming the server's certificate.
TEST_F(TrustStore, AHugeBundleIsReadOnlyWithinTheProbesTime) {
  const auto filler = testkit::makeCert(CertSpec("Filler Root", "", -1, 30, true), nullptr);
  const std::string fillerPem = pemOf(filler.cert.get());
  std::ifstream caFile(ca_.file());
  const std::string caPem((std::istreambuf_iterator<char>(caFile)), {});
  const fs::path bundle = root_ / "huge.pem";
  {
    std::ofstream out(bundle, std::ios::binary);
    for (int i = 0; i < 60000; ++i) out << fillerPem;
    out << caPem;
  }
  const auto leaf = ca_.issue(CertSpec("api.test", "api.test"));
  OneShotServer server(OneShotServer::Mode::kTls, &leaf);
  const TrustLocations trust{{bundle}, {}};
  const Status result =
      tlsHandshake("127.0.0.1", server.port(), "api.test", Deadline::after(100ms), &trust);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "tls handshake with 127.0.0.1:" + std::to_string(server.port()) +
                                       ": reading the trusted root certificates at " +
                                       bundle.string() + ": i/o timeout after 100ms");
  EXPECT_TRUE(result.error().is(ErrorKind::kTimeout));
}

// SSL_CERT_FILE and SSL_CERT_DIR name the system's roots as OpenSSL reads them: the directory
// variable is a colon-separated list.
TEST_F(TrustStore, EnvironmentNamesTheFileAndAListOfDirectories) {
  const fs::path hashed = hashedDir();
  const ScopedEnv file("SSL_CERT_FILE", (root_ / "none.pem").string());
  const ScopedEnv dirs("SSL_CERT_DIR", (root_ / "none").string() + ":" + hashed.string());
  const TrustLocations where = systemTrustLocations();
  EXPECT_EQ(where.files, (std::vector<std::string>{root_ / "none.pem"}));
  EXPECT_EQ(where.dirs, (std::vector<std::string>{root_ / "none", hashed}));
  const Status result = handshake(where);
  EXPECT_TRUE(result.has_value()) << result.error().text();
}

}  // namespace
}  // namespace nc::platform
