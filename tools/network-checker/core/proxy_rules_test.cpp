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

TEST(ProxyLookup, EverySchemeLibcurlTakesHasItsLookup) {
  for (const char* scheme : {"http", "https", "socks4a", "socks5h"}) {
    EXPECT_EQ(proxyLookup(scheme), ProxyLookup::kByProxy) << scheme;
  }
  for (const char* scheme : {"socks", "socks4", "socks5"}) {
    EXPECT_EQ(proxyLookup(scheme), ProxyLookup::kByClient) << scheme;
  }
  for (const char* scheme : {"socks6", "ftp", ""}) {
    EXPECT_EQ(proxyLookup(scheme), ProxyLookup::kUnsupported) << scheme;
  }
}

TEST(RedactedProxy, HidesTheWholeUserInfo) {
  struct Case {
    const char* setting;
    const char* shown;
  } cases[] = {
      {"http://alice:secret@proxy.example:3128", "http://***@proxy.example:3128"},
      {"http://alice:pa#ss@proxy.example:3128", "http://***@proxy.example:3128"},
      {"http://alice:p@ss/w?rd @proxy.example", "http://***@proxy.example"},
      {"alice:secret@proxy.example:3128", "***@proxy.example:3128"},
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"http://proxy.example/@path", "http://***@path"},  // too much hidden, never too little
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redactedProxy(c.setting), c.shown) << c.setting;
  }
}

TEST(UserInfoNeedsEncoding, FindsReservedCharactersInTheCredentialsOnly) {
  EXPECT_TRUE(userInfoNeedsEncoding("http://alice:pa#ss@proxy.example:3128"));
  EXPECT_TRUE(userInfoNeedsEncoding("http://alice:pa ss@proxy.example:3128"));
  EXPECT_TRUE(userInfoNeedsEncoding("http://alice:p@ss@proxy.example:3128"));
  EXPECT_FALSE(userInfoNeedsEncoding("http://alice:pa%23ss@proxy.example:3128"));
  EXPECT_FALSE(userInfoNeedsEncoding("http://alice:s3cret@proxy.example:99999"));
  EXPECT_FALSE(userInfoNeedsEncoding("http://proxy.example:3128/#x"));
}

TEST(WithoutProxySecret, HidesTheSettingsCredentialsInALibrarysMessage) {
  const std::string setting = "socks6://alice:s3cret@proxy.example:1080";
  EXPECT_EQ(withoutProxySecret("Unsupported proxy scheme for '" + setting + "'", setting),
            "Unsupported proxy scheme for 'socks6://***@proxy.example:1080'");
  EXPECT_EQ(withoutProxySecret("login alice:s3cret refused", setting), "login *** refused");
  EXPECT_EQ(withoutProxySecret("password s3cret refused", setting), "password *** refused");
  EXPECT_EQ(withoutProxySecret("Could not resolve proxy: proxy.example", setting),
            "Could not resolve proxy: proxy.example");
  EXPECT_EQ(withoutProxySecret("text", "http://proxy.example"), "text");
}

}  // namespace
}  // namespace nc
