// The resolver against loopback DNS servers: answers, failures, the system resolver's timing.

#include "platform/resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/dns_server.h"

// A kernel without IPv6 (booted with ipv6.disable=1), which a network namespace cannot give:
// while `noIpv6` is set, every socket of this test program's for AF_INET6 fails with
// EAFNOSUPPORT, as it does there. Everything else is the system call itself, as the C
// library's socket is: asking the dynamic linker for that one would find nothing in a static
// test program (the aarch64 tests are one), where this definition replaces the library's.
namespace {
bool noIpv6 = false;
}  // namespace

extern "C" int socket(int domain, int type, int protocol) noexcept {
  if (noIpv6 && domain == AF_INET6) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_socket, domain, type, protocol));
}

namespace nc::platform {
namespace {

using namespace std::string_literals;
using testkit::aRecord;
using testkit::cnameRecord;
using testkit::DnsReply;
using testkit::FakeDnsServer;
using testkit::txtRecord;
using Texts = std::vector<std::string>;

ResolverSettings at(const std::string& server, int timeoutSec = 2, int attempts = 1) {
  return ResolverSettings{{server}, timeoutSec, attempts};
}

TEST(LookupIPv4Addrs, KeepsTheAnswerOrderAndRepeats) {
  FakeDnsServer dns([](const std::string& name, std::uint16_t type) {
    if (name != "broker.test" || type != testkit::kTypeA) return DnsReply::code(testkit::kNxDomain);
    return DnsReply::records(
        {aRecord("10.0.0.3"), aRecord("9.9.9.9"), aRecord("10.0.0.3"), aRecord("10.0.0.1")});
  });
  const auto addrs = lookupIPv4Addrs("broker.test", at(dns.address()));
  ASSERT_TRUE(addrs.has_value()) << addrs.error().text();
  EXPECT_EQ(*addrs, (Texts{"10.0.0.3", "9.9.9.9", "10.0.0.3", "10.0.0.1"}));
}

TEST(LookupTxt, JoinsTheStringsOfOneRecordAndKeepsRecordOrder) {
  FakeDnsServer dns([](const std::string&, std::uint16_t type) {
    if (type != testkit::kTypeTxt) return DnsReply::code(testkit::kNxDomain);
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
      {"nxdomain", DnsReply::code(testkit::kNxDomain), "no such host", "no such host"},
      {"nodata", DnsReply::code(testkit::kNoError), "no A record", "no TXT record"},
      // An IPv6-only name: the AAAA record is never taken for an IPv4 address.
      {"aaaa only", DnsReply::records({{testkit::kTypeAaaa, std::string(16, '\x01')}}),
       "no A record", "no TXT record"},
      {"cname only", DnsReply::records({cnameRecord("elsewhere.test")}), "no A record",
       "no TXT record"},
      // A string longer than its record: the answer is there but cannot be read.
      {"malformed txt", DnsReply::records({{testkit::kTypeTxt, std::string("\x09x", 2)}}),
       "no A record", "malformed TXT answer"},
      {"servfail", DnsReply::code(testkit::kServFail), "server failure (servfail)",
       "server failure (servfail)"},
      {"refused", DnsReply::code(testkit::kRefused), "query refused by the server",
       "query refused by the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDnsServer dns([&](const std::string&, std::uint16_t type) {
      // Records of the type asked for only; the AAAA case answers every type with AAAA.
      DnsReply r = c.reply;
      std::erase_if(r.answers, [&](const testkit::DnsRecord& rr) {
        return rr.type != type && rr.type != testkit::kTypeCname && rr.type != testkit::kTypeAaaa;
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

// A port on 127.0.0.1 that was just free: a query to it is refused by the ICMP answer.
std::string freeUdpPort() {
  platform::UniqueFd probe(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&a), &len);
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// Servers that never answer, under the resolv.conf settings whose totals getaddrinfo was
// measured with: the lookup takes the system resolver's time, never less and at most 0.1 s
// more, and asks each server `attempts` times.
struct SilentCase {
  const char* name;
  int timeoutSec;
  int attempts;
  int servers;
  std::chrono::milliseconds system;
};

class SilentServers : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentServers, GiveUpWhenTheSystemResolverWould) {
  const auto& c = GetParam();
  std::vector<std::unique_ptr<FakeDnsServer>> dns;
  ResolverSettings settings{{}, c.timeoutSec, c.attempts};
  for (int i = 0; i < c.servers; ++i) {
    dns.push_back(std::make_unique<FakeDnsServer>(
        [](const std::string&, std::uint16_t) { return DnsReply::silence(); }));
    settings.servers.push_back(dns.back()->address());
  }
  const auto start = std::chrono::steady_clock::now();
  const auto txt = lookupTxt("region.test", settings);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(txt.has_value());
  EXPECT_EQ(txt.error().text(),
            "lookup region.test on " + settings.servers.back() + ": i/o timeout");
  EXPECT_GE(took, c.system);
  EXPECT_LE(took, c.system + std::chrono::milliseconds(100));
  for (const auto& server : dns) EXPECT_EQ(server->udpQueries(), c.attempts);
}

INSTANTIATE_TEST_SUITE_P(
    ResolvConf, SilentServers,
    ::testing::Values(SilentCase{"defaults", 5, 2, 1, std::chrono::seconds(10)},
                      SilentCase{"timeout1attempts3", 1, 3, 1, std::chrono::seconds(3)},
                      SilentCase{"timeout1attempts5", 1, 5, 1, std::chrono::seconds(5)},
                      SilentCase{"twoServersTimeout1attempts2", 1, 2, 2, std::chrono::seconds(4)},
                      SilentCase{"timeout0attempts1", 0, 1, 1, std::chrono::seconds(1)}),
    [](const ::testing::TestParamInfo<SilentCase>& param) {
      return std::string(param.param.name);
    });

// A broken first server does not fail the lookup: the next one is asked, as the C library
// does. Only when every server has failed that way does the error say so, naming the last.
TEST(Lookup, ServerFailureMovesOnToTheNextServer) {
  FakeDnsServer broken(
      [](const std::string&, std::uint16_t) { return DnsReply::code(testkit::kServFail); });
  FakeDnsServer refusing(
      [](const std::string&, std::uint16_t) { return DnsReply::code(testkit::kRefused); });
  FakeDnsServer healthy([](const std::string&, std::uint16_t type) {
    if (type == testkit::kTypeTxt) return DnsReply::records({txtRecord({"eur"})});
    return DnsReply::records({aRecord("192.0.2.7")});
  });
  const ResolverSettings twoServers{{broken.address(), healthy.address()}, 1, 2};
  const auto addrs = lookupIPv4Addrs("api.test", twoServers);
  ASSERT_TRUE(addrs.has_value()) << addrs.error().text();
  EXPECT_EQ(*addrs, (Texts{"192.0.2.7"}));
  const auto txt = lookupTxt("region.test", twoServers);
  ASSERT_TRUE(txt.has_value()) << txt.error().text();
  EXPECT_EQ(*txt, (Texts{"eur"}));
  EXPECT_EQ(broken.udpQueries(), 2);  // once per lookup
  EXPECT_EQ(healthy.udpQueries(), 2);

  const ResolverSettings allBroken{{refusing.address(), broken.address()}, 1, 2};
  const auto failed = lookupTxt("region.test", allBroken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(),
            "lookup region.test on " + broken.address() + ": server failure (servfail)");
  EXPECT_EQ(broken.udpQueries(), 4);  // every server, every attempt
  EXPECT_EQ(refusing.udpQueries(), 2);
}

TEST(Lookup, RefusedAtTheSocketNamesTheServer) {
  const std::string server = freeUdpPort();
  const auto addrs = lookupIPv4Addrs("broker.test", at(server, 1, 1));
  ASSERT_FALSE(addrs.has_value());
  EXPECT_EQ(addrs.error().text(), "lookup broker.test on " + server + ": connection refused");
}

// With no route to the server no server answered, and the error says what the system said.
// A network namespace of the test's own has no route at all, so nothing leaves the machine.
TEST(Lookup, UnroutableServerIsTheSystemsCause) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    std::string out = "skip";
    if (::unshare(CLONE_NEWNET) == 0) {
      const auto addrs = lookupIPv4Addrs("broker.test", at("192.0.2.53:53", 1, 2));
      out = addrs ? "resolved" : addrs.error().text();
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  if (got == "skip") GTEST_SKIP() << "cannot make a network namespace here (needs root)";
  EXPECT_EQ(got, "lookup broker.test: network is unreachable");
}

// The C library (2.36, res_send.c: reopen) ends the whole query when a server's socket cannot
// be made; the tool passes over that server to the next, as for any socket error.
TEST(Lookup, WithoutIPv6AnIPv6ServerIsPassedOver) {
  FakeDnsServer dns(
      [](const std::string&, std::uint16_t) { return DnsReply::records({aRecord("192.0.2.7")}); });
  // Loopback: were a socket made after all, nothing would leave the machine.
  const std::string v6 = "[::1]:1";
  noIpv6 = true;
  const auto addrs = lookupIPv4Addrs("broker.test", ResolverSettings{{v6, dns.address()}, 2, 1});
  const auto alone = lookupIPv4Addrs("broker.test", ResolverSettings{{v6}, 2, 1});
  noIpv6 = false;
  ASSERT_TRUE(addrs.has_value()) << addrs.error().text();
  EXPECT_EQ(*addrs, (Texts{"192.0.2.7"}));
  EXPECT_EQ(dns.udpQueries(), 1);
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().text(), "lookup broker.test: address family not supported by protocol");
}

}  // namespace
}  // namespace nc::platform
