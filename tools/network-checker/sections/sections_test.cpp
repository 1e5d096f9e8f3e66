// The region, MQTT, API and firmware sections as printed, over a fake resolver and fake probes.

#include "sections/sections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "build_config.h"
#include "report.h"
#include "testing/report_capture.h"

namespace nc {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

using testkit::printedLines;

// Answers from tables and a log of every call, so a test sees what was asked and in what order.
struct FakeNet {
  std::map<std::string, Expected<std::vector<std::string>>> addresses;
  Expected<std::vector<std::string>> txt = std::vector<std::string>{};
  std::map<std::string, std::string> failures;  // "ip:port" or "ip:port/name" -> error text
  Lines calls;
  std::vector<std::chrono::milliseconds> timeouts;

  Net net() {
    Net n;
    n.lookupIPv4 = [this](std::string_view host) {
      calls.push_back("A " + std::string(host));
      return addresses.at(std::string(host));
    };
    n.lookupTxt = [this](std::string_view name) {
      calls.push_back("TXT " + std::string(name));
      return txt;
    };
    n.tcp = [this](std::string_view ip, int port, std::chrono::milliseconds timeout) {
      return probe(ip, port, "", timeout);
    };
    n.tls = [this](std::string_view ip, int port, std::string_view name,
                   std::chrono::milliseconds timeout) { return probe(ip, port, name, timeout); };
    return n;
  }

  Status probe(std::string_view ip, int port, std::string_view name,
               std::chrono::milliseconds timeout) {
    std::string key = std::string(ip) + ":" + std::to_string(port);
    if (!name.empty()) key += "/" + std::string(name);
    calls.push_back((name.empty() ? "tcp " : "tls ") + key);
    timeouts.push_back(timeout);
    if (auto it = failures.find(key); it != failures.end()) return fail(it->second);
    return {};
  }
};

Expected<std::vector<std::string>> addrs(std::vector<std::string> list) { return list; }
Expected<std::vector<std::string>> lookupFailure(const std::string& host) {
  return fail("lookup " + host + " on 192.0.2.53:53", Error("no such host"));
}

TEST(MqttConnect, ProbesEachAddressByTcpThenEachAddressAndNameByTls) {
  // a resolves to Y then X, b to X; X sorts first. The caller's order does not matter.
  FakeNet fake;
  fake.addresses.emplace("a.test", addrs({"10.0.0.2", "10.0.0.1"}));
  fake.addresses.emplace("b.test", addrs({"10.0.0.1"}));
  fake.failures["10.0.0.1:8884"] = "dial tcp 10.0.0.1:8884: connection refused";
  const Net net = fake.net();
  const auto run = [&] { mqttConnect({"b.test", "a.test"}, net); };
  EXPECT_EQ(printedLines(run),
            (Lines{
                "MQTT CONNECTION: a.test, b.test",
                "  brokers: 10.0.0.1, 10.0.0.2",
                "    TCP connect 10.0.0.1:8884: dial tcp 10.0.0.1:8884: connection refused",
                "    TCP connect 10.0.0.2:8884: [OK]",
                // A failed TCP probe does not skip the TLS probes of that address.
                "    SSL connect 10.0.0.2:8884 as a.test: [OK]",
                "    SSL connect 10.0.0.1:8884 as a.test: [OK]",
                "    SSL connect 10.0.0.1:8884 as b.test: [OK]",
            }));
  EXPECT_EQ(fake.timeouts, std::vector<std::chrono::milliseconds>(5, 15s));
}

TEST(MqttConnect, OrdersAddressesByTextNotByNumber) {
  FakeNet fake;
  fake.addresses.emplace("m.test", addrs({"9.1.1.1", "10.1.1.1"}));
  const Net net = fake.net();
  EXPECT_EQ(printedLines([&] { mqttConnect({"m.test"}, net); }),
            (Lines{
                "MQTT CONNECTION: m.test",
                "  brokers: 10.1.1.1, 9.1.1.1",
                "    TCP connect 10.1.1.1:8884: [OK]",
                "    TCP connect 9.1.1.1:8884: [OK]",
                "    SSL connect 9.1.1.1:8884 as m.test: [OK]",
                "    SSL connect 10.1.1.1:8884 as m.test: [OK]",
            }));
}

TEST(MqttConnect, FirstFailedLookupEndsTheSection) {
  FakeNet fake;
  fake.addresses.emplace("a.test", addrs({"10.0.0.1"}));
  fake.addresses.emplace("b.test", lookupFailure("b.test"));
  fake.addresses.emplace("c.test", addrs({"10.0.0.3"}));
  const Net net = fake.net();
  const auto run = [&] { mqttConnect({"c.test", "b.test", "a.test"}, net); };
  EXPECT_EQ(printedLines(run),
            (Lines{
                "MQTT CONNECTION: a.test, b.test, c.test",
                "  error: DNS A record fetch for 'b.test': lookup b.test on 192.0.2.53:53: no "
                "such host",
            }));
  EXPECT_EQ(fake.calls, (Lines{"A a.test", "A b.test"}));
}

TEST(MqttConnect, NoHostsPrintsEmptyListsAndProbesNothing) {
  FakeNet fake;
  const Net net = fake.net();
  EXPECT_EQ(printedLines([&] { mqttConnect({}, net); }),
            (Lines{"MQTT CONNECTION: ", "  brokers: "}));
  EXPECT_TRUE(fake.calls.empty());
}

TEST(ApiConnect, ProbesEachAddressInResolverOrderTcpThenTls) {
  FakeNet fake;
  fake.addresses.emplace("api.test", addrs({"10.0.0.9", "10.0.0.1", "10.0.0.9"}));
  fake.failures["10.0.0.1:443/api.test"] =
      "tls handshake with 10.0.0.1:443: certificate signed by unknown authority";
  const Net net = fake.net();
  EXPECT_EQ(printedLines([&] { apiConnect("api.test", net); }),
            (Lines{
                "API CONNECTION: api.test",
                "  servers: 10.0.0.9, 10.0.0.1, 10.0.0.9",
                "    TCP connect 10.0.0.9:443: [OK]",
                "    SSL connect 10.0.0.9:443 as api.test: [OK]",
                "    TCP connect 10.0.0.1:443: [OK]",
                "    SSL connect 10.0.0.1:443 as api.test: tls handshake with 10.0.0.1:443: "
                "certificate signed by unknown authority",
                "    TCP connect 10.0.0.9:443: [OK]",
                "    SSL connect 10.0.0.9:443 as api.test: [OK]",
            }));
  EXPECT_EQ(fake.timeouts, std::vector<std::chrono::milliseconds>(6, 15s));
}

TEST(FirmwareConnect, ProbesPort80ByTcpOnly) {
  FakeNet fake;
  fake.addresses.emplace("fw.test", addrs({"10.0.0.5", "10.0.0.4"}));
  const Net net = fake.net();
  EXPECT_EQ(printedLines([&] { firmwareConnect("fw.test", net); }),
            (Lines{
                "FIRMWARE DOWNLOAD CONNECTION: fw.test",
                "  servers: 10.0.0.5, 10.0.0.4",
                "    TCP connect 10.0.0.5:80: [OK]",
                "    TCP connect 10.0.0.4:80: [OK]",
            }));
}

TEST(ServiceSections, LookupFailureOrNoAddressEndsTheSection) {
  FakeNet fake;
  fake.addresses.emplace("api.test", lookupFailure("api.test"));
  fake.addresses.emplace("fw.test", addrs({}));
  const Net net = fake.net();
  EXPECT_EQ(printedLines([&] {
              apiConnect("api.test", net);
              firmwareConnect("fw.test", net);
            }),
            (Lines{
                "API CONNECTION: api.test",
                "  error: DNS A record fetch for 'api.test': lookup api.test on 192.0.2.53:53: "
                "no such host",
                "FIRMWARE DOWNLOAD CONNECTION: fw.test",
                "  servers: ",
            }));
  EXPECT_EQ(fake.calls, (Lines{"A api.test", "A fw.test"}));
}

TEST(RegionCheck, PrintsTheAnswersAndReturnsTheDecision) {
  FakeNet fake;
  fake.txt = addrs({"eur"});
  const Net net = fake.net();
  Expected<Region> region = fail("not run");
  EXPECT_EQ(printedLines([&] { region = regionCheck(net); }),
            (Lines{"REGION CHECK", "  Answers: eur"}));
  ASSERT_TRUE(region.has_value()) << region.error().text();
  EXPECT_EQ(*region, "row.europe");
  EXPECT_EQ(fake.calls, (Lines{"TXT " + std::string(build::regionTxtName)}));

  fake.txt = addrs({"eur", "chn"});
  EXPECT_EQ(printedLines([&] { region = regionCheck(net); }),
            (Lines{"REGION CHECK", "  Answers: eurchn"}));
  ASSERT_FALSE(region.has_value());
  EXPECT_EQ(region.error().text(), "wrong number of answers (expected 1, got 2)");
}

TEST(RegionCheck, LookupFailurePrintsOnlyTheHeaderAndPassesTheErrorOn) {
  FakeNet fake;
  fake.txt = lookupFailure("region.test");
  const Net net = fake.net();
  Expected<Region> region = std::string("not run");
  EXPECT_EQ(printedLines([&] { region = regionCheck(net); }), (Lines{"REGION CHECK"}));
  ASSERT_FALSE(region.has_value());
  EXPECT_EQ(region.error().text(), "lookup region.test on 192.0.2.53:53: no such host");
}

}  // namespace
}  // namespace nc
