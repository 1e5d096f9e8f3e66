#include "platform/resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/testing/dns_server.h"

namespace nc::platform {
namespace {

using namespace std::string_literals;
using testing::aRecord;
using testing::cnameRecord;
using testing::DnsReply;
using testing::FakeDnsServer;
using testing::txtRecord;
using Texts = std::vector<std::string>;

ResolverSettings at(const std::string& server, int timeoutMs = 2000, int tries = 1) {
  return ResolverSettings{{server}, timeoutMs, tries};
}

TEST(LookupIPv4Addrs, KeepsTheAnswerOrderAndRepeats) {
  FakeDnsServer dns([](const std::string& name, std::uint16_t type) {
    if (name != "broker.test" || type != testing::kTypeA) return DnsReply::code(testing::kNxDomain);
    return DnsReply::records(
        {aRecord("10.0.0.3"), aRecord("9.9.9.9"), aRecord("10.0.0.3"), aRecord("10.0.0.1")});
  });
  const auto addrs = lookupIPv4Addrs("broker.test", at(dns.address()));
  ASSERT_TRUE(addrs.has_value()) << addrs.error().text();
  EXPECT_EQ(*addrs, (Texts{"10.0.0.3", "9.9.9.9", "10.0.0.3", "10.0.0.1"}));
}

TEST(LookupTxt, JoinsTheStringsOfOneRecordAndKeepsRecordOrder) {
  FakeDnsServer dns([](const std::string&, std::uint16_t type) {
    if (type != testing::kTypeTxt) return DnsReply::code(testing::kNxDomain);
    return DnsReply::records(
        {txtRecord({"e", "ur"}), txtRecord({"chn"}), txtRecord({"a\0b"s, ""}), txtRecord({""})});
  });
  const auto answers = lookupTxt("region.test", at(dns.address()));
  ASSERT_TRUE(answers.has_value()) << answers.error().text();
  EXPECT_EQ(*answers, (Texts{"eur", "chn", "a\0b"s, ""}));
}

// A reply too long for UDP comes with TC set; the answer must be fetched again over TCP.
TEST(LookupTxt, RetriesATruncatedAnswerOverTcp) {
  FakeDnsServer dns([](const std::string&, std::uint16_t) {
    DnsReply r = DnsReply::records({txtRecord({"eur"})});
    r.truncateOverUdp = true;
    return r;
  });
  const auto answers = lookupTxt("region.test", at(dns.address()));
  ASSERT_TRUE(answers.has_value()) << answers.error().text();
  EXPECT_EQ(*answers, (Texts{"eur"}));
  EXPECT_EQ(dns.tcpQueries(), 1);
}

TEST(Lookup, NamesEachFailureDistinctly) {
  struct Case {
    const char* what;
    DnsReply reply;
    std::string aError;    // "lookup x.test on SERVER: " + this
    std::string txtError;  // the same for TXT
  };
  const Case cases[] = {
      {"nxdomain", DnsReply::code(testing::kNxDomain), "no such host", "no such host"},
      {"nodata", DnsReply::code(testing::kNoError), "no A record", "no TXT record"},
      // An IPv6-only name: the AAAA record is never taken for an IPv4 address.
      {"aaaa only", DnsReply::records({{testing::kTypeAaaa, std::string(16, '\x01')}}),
       "no A record", "no TXT record"},
      {"cname only", DnsReply::records({cnameRecord("elsewhere.test")}), "no A record",
       "no TXT record"},
      {"servfail", DnsReply::code(testing::kServFail), "server failure (servfail)",
       "server failure (servfail)"},
      {"refused", DnsReply::code(testing::kRefused), "query refused by the server",
       "query refused by the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDnsServer dns([&](const std::string&, std::uint16_t type) {
      // Records of the type asked for only; the AAAA case answers every type with AAAA.
      DnsReply r = c.reply;
      std::erase_if(r.answers, [&](const testing::DnsRecord& rr) {
        return rr.type != type && rr.type != testing::kTypeCname && rr.type != testing::kTypeAaaa;
      });
      return r;
    });
    const std::string prefix = "lookup x.test on " + dns.address() + ": ";
    const auto a = lookupIPv4Addrs("x.test", at(dns.address()));
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().text(), prefix + c.aError);
    const auto txt = lookupTxt("x.test", at(dns.address()));
    ASSERT_FALSE(txt.has_value());
    EXPECT_EQ(txt.error().text(), prefix + c.txtError);
  }
}

// A server that never answers: the lookup ends after the given tries, not c-ares' defaults
// (four tries of five seconds and more).
TEST(Lookup, SilentServerTimesOutAfterTheConfiguredTries) {
  FakeDnsServer dns([](const std::string&, std::uint16_t) { return DnsReply::silence(); });
  const auto txt = lookupTxt("region.test", at(dns.address(), 100, 2));
  ASSERT_FALSE(txt.has_value());
  EXPECT_EQ(txt.error().text(), "lookup region.test on " + dns.address() + ": i/o timeout");
  EXPECT_EQ(dns.udpQueries(), 2);
}

TEST(Lookup, NoServerListeningIsConnectionRefused) {
  // A port that was just free: the ICMP port-unreachable refuses the UDP query.
  platform::UniqueFd probe(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&a), &len);
  const std::string server = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  probe.reset();

  const auto addrs = lookupIPv4Addrs("broker.test", at(server, 1000, 1));
  ASSERT_FALSE(addrs.has_value());
  EXPECT_EQ(addrs.error().text(), "lookup broker.test on " + server + ": connection refused");
}

}  // namespace
}  // namespace nc::platform
