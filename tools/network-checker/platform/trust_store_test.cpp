// Trust store layouts of the distributions, and the variables that name them.

#include "platform/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/dialer.h"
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
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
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
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().text().find("certificate signed by unknown authority"),
                std::string::npos)
          << result.error().text();
    }
  }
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
