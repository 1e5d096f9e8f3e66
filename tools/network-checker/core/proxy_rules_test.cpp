// NO_PROXY matching and the proxy of each scheme.

#include "core/proxy_rules.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

TEST(BypassesProxy, ReadsNoProxyAsTheUsualVariable) {
  struct Case {
    const char* host;
    const char* noProxy;
    bool bypass;
  } cases[] = {
      {"www.apple.com", "", false},
      {"www.apple.com", "*", true},
      {"www.apple.com", "apple.com", true},
      {"www.apple.com", ".apple.com", true},
      {"apple.com", ".apple.com", false},
      {"apple.com", "apple.com", true},
      {"www.apple.com", "*.apple.com", true},
      {"WWW.Apple.COM", "apple.com", true},
      {"www.apple.com", "pple.com", false},  // a whole label, not a suffix of one
      {"www.apple.com", "example.org, apple.com", true},
      {"www.apple.com", "example.org,,  www.apple.com  ", true},
      {"www.apple.com", "www.apple.com.cn", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "0.0.0.0/0", true},
      {"10.1.2.3", "10.0.0.0/33", false},
      {"www.apple.com", "10.0.0.0/8", false},
      {"www.apple.com", "*apple.com", false},  // "*" stands alone or before a dot
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.noProxy);
    EXPECT_EQ(bypassesProxy(c.host, c.noProxy), c.bypass);
  }
}

TEST(ProxyFor, ChoosesTheVariableOfTheScheme) {
  const ProxyEnvironment env{"http://plain:3128", "http://tls:3129", "intranet.example"};
  EXPECT_EQ(proxyFor(env, "http", "www.apple.com"), "http://plain:3128");
  EXPECT_EQ(proxyFor(env, "https", "www.apple.com"), "http://tls:3129");
  EXPECT_EQ(proxyFor(env, "https", "login.intranet.example"), "");
  EXPECT_EQ(proxyFor(env, "ftp", "www.apple.com"), "");
  // No fallback from one scheme's proxy to the other's.
  EXPECT_EQ(proxyFor({"http://plain:3128", "", ""}, "https", "www.apple.com"), "");
}

}  // namespace
}  // namespace nc
