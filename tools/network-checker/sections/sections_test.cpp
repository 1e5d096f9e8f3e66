// The captive, region, MQTT, API and firmware sections as printed, the tables of what they probe
// and the region's choice of service sections, over a fake resolver, fake pages and fake probes.

#include "sections/sections.h"

#include <fmt/format.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "report.h"
#include "sections/fake_net.h"
#include "testing/ntp_server.h"
#include "testing/report_capture.h"

namespace nc {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

using testkit::printedLines;

// Answers from tables and a log of every call, so a test sees what was asked and in what order.
struct FakeWorld {
  // Keyed by host name. A host that is absent fails the test, so a case that expects a lookup
  // error has to store that error here.
  std::map<std::string, Expected<std::vector<std::string>>> addresses;
  // The one answer to every TXT lookup, whatever name is asked; the name itself is visible only in
  // `calls`.
  Expected<std::vector<std::string>> txt = std::vector<std::string>{};
  std::map<std::string, std::string> failures;  // "ip:port" or "ip:port/name" -> error text
  std::map<std::string, std::pair<long, std::string>> pages;  // URL -> status and body
  Lines calls;
  // Filled by page fetches and by TCP and TLS probes. Lookups and the NTP exchange add nothing, so
  // its size counts just those fetches and probes.
  std::vector<std::chrono::milliseconds> timeouts;

  // The fakes capture `this`, so the world must outlive the net and stay where it is. They read
  // the tables at call time, which lets a test change a page or the TXT answer between two runs
  // over the same net.
  testkit::FakeNet net() {
    testkit::FakeNet n;
    // The return type is spelled out because the two returns differ, one giving fail()'s result
    // and the other a stored Expected, and a lambda cannot deduce one type from both.
    n.on.lookupIPv4 = [this](std::string_view host) -> Expected<std::vector<std::string>> {
      calls.push_back("A " + std::string(host));
      const auto found = addresses.find(std::string(host));
      if (found == addresses.end()) {
        ADD_FAILURE() << "the case gives no addresses for " << host;
        return fail("no addresses faked");
      }
      return found->second;
    };
    n.on.lookupTxt = [this](std::string_view name) {
      calls.push_back("TXT " + std::string(name));
      return txt;
    };
    n.on.httpGet = [this](const std::string& url, std::chrono::milliseconds timeout,
                          const platform::BodySink& onBody) -> Expected<platform::HttpResponse> {
      calls.push_back("GET " + url);
      timeouts.push_back(timeout);
      const auto found = pages.find(url);
      if (found == pages.end()) {
        ADD_FAILURE() << "the case gives no page for " << url;
        return fail("no page faked");
      }
      const auto& [status, body] = found->second;
      // The body arrives as a single chunk, and an empty body still causes one call with empty
      // text. A body split over several chunks is not exercised through this fake.
      onBody(body);
      return platform::HttpResponse{.status = status, .bodyError = std::nullopt};
    };
    // Every server gets the same healthy reply, so the time section succeeds for any host that
    // resolves. The time-out is left unnamed and unlogged.
    n.on.queryNtp = [this](const platform::UdpAddress& server, std::chrono::milliseconds) {
      calls.push_back("NTP " + server.text());
      return Expected<ntp::Packet>(testkit::healthyAnswer({}));
    };
    n.on.tcp = [this](std::string_view ip, int port, std::chrono::milliseconds timeout) {
      // The empty name is what marks a TCP probe for probe(): it selects the log prefix and leaves
      // the name out of the key.
      return probe(ip, port, "", timeout);
    };
    n.on.tls = [this](std::string_view ip, int port, std::string_view name,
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

// Gives a braced list a type: emplace() is a template and cannot deduce one from bare braces.
Expected<std::vector<std::string>> addrs(std::vector<std::string> list) { return list; }
Expected<std::vector<std::string>> lookupFailure(const std::string& host) {
  return fail("lookup " + host + " on 192.0.2.53:53", Error("no such host"));
}

TEST(MqttConnect, ProbesEachAddressByTcpThenEachAddressAndNameByTls) {
  // a resolves to Y then X, b to X; X sorts first. The caller's order does not matter.
  FakeWorld fake;
  fake.addresses.emplace("a.test", addrs({"10.0.0.2", "10.0.0.1"}));
  fake.addresses.emplace("b.test", addrs({"10.0.0.1"}));
  fake.failures["10.0.0.1:8884"] = "dial tcp 10.0.0.1:8884: connection refused";
  const testkit::FakeNet net = fake.net();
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
  // Two distinct addresses over TCP and three address and name pairs over TLS make five probes,
  // each given the full 15 seconds.
  EXPECT_EQ(fake.timeouts, std::vector<std::chrono::milliseconds>(5, 15s));
}

TEST(MqttConnect, OrdersAddressesByTextNotByNumber) {
  FakeWorld fake;
  fake.addresses.emplace("m.test", addrs({"9.1.1.1", "10.1.1.1"}));
  const testkit::FakeNet net = fake.net();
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

// The hosts are looked up in sorted order, so a.test resolves, b.test fails and c.test is never
// asked. The address already found for a.test is not probed, and no brokers line is printed.
TEST(MqttConnect, FirstFailedLookupEndsTheSection) {
  FakeWorld fake;
  fake.addresses.emplace("a.test", addrs({"10.0.0.1"}));
  fake.addresses.emplace("b.test", lookupFailure("b.test"));
  fake.addresses.emplace("c.test", addrs({"10.0.0.3"}));
  const testkit::FakeNet net = fake.net();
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
  FakeWorld fake;
  const testkit::FakeNet net = fake.net();
  EXPECT_EQ(printedLines([&] { mqttConnect({}, net); }),
            (Lines{"MQTT CONNECTION: ", "  brokers: "}));
  EXPECT_TRUE(fake.calls.empty());
}

TEST(ApiConnect, ProbesEachAddressInResolverOrderTcpThenTls) {
  FakeWorld fake;
  fake.addresses.emplace("api.test", addrs({"10.0.0.9", "10.0.0.1", "10.0.0.9"}));
  fake.failures["10.0.0.1:443/api.test"] =
      "tls handshake with 10.0.0.1:443: certificate signed by unknown authority";
  const testkit::FakeNet net = fake.net();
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

// The resolver's order shows here as well, with .5 before .4. A TLS probe would add an SSL line
// and break the comparison.
TEST(FirmwareConnect, ProbesPort80ByTcpOnly) {
  FakeWorld fake;
  fake.addresses.emplace("fw.test", addrs({"10.0.0.5", "10.0.0.4"}));
  const testkit::FakeNet net = fake.net();
  EXPECT_EQ(printedLines([&] { firmwareConnect("fw.test", net); }),
            (Lines{
                "FIRMWARE DOWNLOAD CONNECTION: fw.test",
                "  servers: 10.0.0.5, 10.0.0.4",
                "    TCP connect 10.0.0.5:80: [OK]",
                "    TCP connect 10.0.0.4:80: [OK]",
            }));
}

// The two endings print differently: a failed lookup gives an error line in place of the servers
// line, while a successful but empty lookup gives a servers line with nothing after the colon. The
// call log shows that neither goes on to a probe.
TEST(ServiceSections, LookupFailureOrNoAddressEndsTheSection) {
  FakeWorld fake;
  fake.addresses.emplace("api.test", lookupFailure("api.test"));
  fake.addresses.emplace("fw.test", addrs({}));
  const testkit::FakeNet net = fake.net();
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

std::string str(std::string_view s) { return std::string(s); }

// The second page answers 200 where 204 is expected, as a portal's login page would, and its error
// does not stop the two fetches after it. The third page passes with any body, because its row
// checks only the code.
TEST(CaptiveCheck, FetchesEachPageOfTheTableInOrderAndChecksItsAnswer) {
  const std::string check = "http://" + str(build::googleCheckHost) + "/generate_204";
  const std::string china = "http://" + str(build::googleChinaHost) + "/generate_204";
  const std::string blank = "http://" + str(build::googleWebHost) + "/blank.html";
  const std::string apple = "http://" + str(build::appleWebHost) + "/library/test/success.html";
  FakeWorld fake;
  fake.pages[check] = {204, ""};
  fake.pages[china] = {200, "<html>portal</html>"};
  fake.pages[blank] = {200, "anything at all"};
  fake.pages[apple] = {200, "<HTML><HEAD><TITLE>Success</TITLE></HEAD></HTML>"};
  const testkit::FakeNet net = fake.net();
  EXPECT_EQ(printedLines([&] { captiveCheck(net); }),
            (Lines{
                "CAPTIVE PORTAL CHECK",
                "  " + check + " [OK]",
                "  " + china + ": error: expected code 204, got 200",
                "  " + blank + " [OK]",
                "  " + apple + " [OK]",
            }));
  // Has to come before the second run below, which would add four more entries to the same log.
  EXPECT_EQ(fake.timeouts, std::vector<std::chrono::milliseconds>(4, kCaptiveFetchTimeout));

  // The last page is the one whose body is checked.
  fake.pages[apple] = {200, "<html>Log in</html>"};
  // The code is still 200, so it is the missing text alone that fails the page. The report quotes
  // just the start of the body.
  EXPECT_EQ(printedLines([&] { captiveCheck(net); }).back(),
            "  " + apple +
                ": error: expected response body to contain 'Success', but it didn't "
                "[[<html>Log ...]]");
}

// The lines of the service sections, less each probe's own line.
Lines sectionLines(const Lines& printed) {
  Lines out;
  // Probe lines start with four spaces and are dropped. Lines indented by two, such as the brokers
  // line or the time server's outcome, stay, and so do the empty lines between sections.
  std::ranges::copy_if(printed, std::back_inserter(out),
                       [](const std::string& line) { return !line.starts_with("    "); });
  return out;
}

// mqttConnect sorts its hosts before printing them, so the expected header has to be sorted too;
// both sides compare std::string, which gives the same order.
std::string sortedList(std::span<const std::string_view> hosts) {
  std::vector<std::string> sorted(hosts.begin(), hosts.end());
  std::ranges::sort(sorted);
  return fmt::format("{}", fmt::join(sorted, ", "));
}

// The initializer list holds copies of its parts, so a caller may pass a variable and assign the
// result back to it, as the loops that build up everySet do.
Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(ServiceSections, TheRegionSelectsItsSetAndNoRegionRunsEverySetInTurn) {
  FakeWorld fake;
  // Hosts that several sets share are harmless: emplace() keeps the first entry, and every host
  // gets the same address anyway.
  for (const ServiceSet& set : kServiceSets) {
    for (std::string_view host : {set.timeServer, set.apiHost, set.firmwareHost}) {
      fake.addresses.emplace(host, addrs({"192.0.2.1"}));
    }
    for (std::string_view host : set.brokers) fake.addresses.emplace(host, addrs({"192.0.2.1"}));
  }
  const testkit::FakeNet net = fake.net();

  const auto timeAndBrokers = [](const ServiceSet& set) {
    return Lines{"NETWORK TIME SYNCHRONIZATION",
                 "  " + str(set.timeServer) + ": [OK]",
                 "",
                 "MQTT CONNECTION: " + sortedList(set.brokers),
                 "  brokers: 192.0.2.1",
                 ""};
  };
  const auto apiAndFirmware = [](const ServiceSet& set) {
    return Lines{"API CONNECTION: " + str(set.apiHost),
                 "  servers: 192.0.2.1",
                 "",
                 "FIRMWARE DOWNLOAD CONNECTION: " + str(set.firmwareHost),
                 "  servers: 192.0.2.1",
                 ""};
  };
  // No region learned: every set in turn, group by group (time and brokers of each, then the
  // API and firmware host of each).
  Lines everySet;
  for (const ServiceSet& set : kServiceSets) everySet = concat({everySet, timeAndBrokers(set)});
  for (const ServiceSet& set : kServiceSets) everySet = concat({everySet, apiAndFirmware(set)});

  struct Case {
    Region region;
    Lines want;
  };
  // An empty region and an unknown one are opposites: the empty one runs every set, while
  // "xyz.other" matches no set and must print nothing at all.
  std::vector<Case> cases = {{"", everySet}, {"xyz.other", {}}};
  for (const ServiceSet& set : kServiceSets) {
    cases.push_back({str(set.name), concat({timeAndBrokers(set), apiAndFirmware(set)})});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE("region '" + c.region + "'");
    // One world serves all the cases, so without this the unknown region's check for an empty log
    // would see the calls of the case before it.
    fake.calls.clear();
    EXPECT_EQ(sectionLines(printedLines([&] { serviceSections(c.region, net); })), c.want);
    if (c.want.empty()) {
      EXPECT_TRUE(fake.calls.empty());
    }
  }
}

// The headers of a whole run, for each region check outcome: the region's TXT answer picks the
// service sets, and a failed region check prints its error and runs every set.
TEST(RunChecks, SectionsInReportOrderForEachRegion) {
  FakeWorld fake;
  for (const ServiceSet& set : kServiceSets) {
    for (std::string_view host : {set.timeServer, set.apiHost, set.firmwareHost}) {
      fake.addresses.emplace(host, addrs({"192.0.2.1"}));
    }
    for (std::string_view host : set.brokers) fake.addresses.emplace(host, addrs({"192.0.2.1"}));
  }
  for (const CaptiveProbe& probe : kCaptiveProbes) {
    // Each page is made from its own table row: the expected code, and as body the very text the
    // row looks for, or nothing where it looks for none. With "Success" expected, the body is just
    // "Success".
    fake.pages[probe.url()] = {probe.expected.code, str(probe.expected.contents.value_or(""))};
  }
  // Not const, unlike in the other tests, because the two members that FakeWorld leaves empty are
  // filled in below.
  testkit::FakeNet net = fake.net();
  // Both local lookups fail on purpose: NETWORK CHECK then prints its header and indented errors
  // only, and the run must still go on to the later sections.
  net.on.defaultGateway = [] { return Expected<IpAddress>(fail("no default route")); };
  net.on.listInterfaces = [] {
    return Expected<std::vector<platform::Interface>>(fail("no interfaces"));
  };

  const Lines local = {"NETWORK CHECK", "CAPTIVE PORTAL CHECK", "REGION CHECK"};
  const auto first = [](const ServiceSet& set) {
    return Lines{"NETWORK TIME SYNCHRONIZATION", "MQTT CONNECTION: " + sortedList(set.brokers)};
  };
  const auto then = [](const ServiceSet& set) {
    return Lines{"API CONNECTION: " + str(set.apiHost),
                 "FIRMWARE DOWNLOAD CONNECTION: " + str(set.firmwareHost)};
  };
  struct Case {
    Expected<std::vector<std::string>> txt;
    Lines want;
  };
  // A failed lookup runs every set: time and brokers of each, then API and firmware of each.
  Lines everySet = local;
  for (const ServiceSet& set : kServiceSets) everySet = concat({everySet, first(set)});
  for (const ServiceSet& set : kServiceSets) everySet = concat({everySet, then(set)});
  std::vector<Case> cases = {{fail("lookup failed"), everySet}};
  for (const ServiceSet& set : kServiceSets) {
    // Feeds in the set's own answer as the only TXT answer, so the region decision and the choice
    // of sets are tested together.
    cases.push_back(
        {std::vector<std::string>{str(set.answer)}, concat({local, first(set), then(set)})});
  }
  for (const auto& c : cases) {
    // front() needs a list that is not empty; every successful case above holds exactly one
    // answer.
    SCOPED_TRACE(c.txt ? c.txt->front() : "no answer");
    // The net was built before the loop, but its TXT fake reads this field at each call and so
    // sees the new answer.
    fake.txt = c.txt;
    const Lines printed = printedLines([&] { runChecks(net); });
    Lines headers;
    std::ranges::copy_if(printed, std::back_inserter(headers), [](const std::string& line) {
      return !line.empty() && !line.starts_with(" ");
    });
    // Headers are the lines that are neither empty nor indented, so this compares which sections
    // ran and in what order, not their outcomes.
    EXPECT_EQ(headers, c.want);
    // Every section ends with the report's empty line, the last one included.
    EXPECT_EQ(std::ranges::count(printed, std::string()), std::ssize(c.want));
    EXPECT_EQ(printed.back(), "");
    if (!c.txt) {
      const auto region = std::ranges::find(printed, "REGION CHECK");
      // Stops the test if the header is missing, since stepping past end() on the next line would
      // be undefined behaviour.
      ASSERT_NE(region, printed.end());
      EXPECT_EQ(*std::next(region), "  error: lookup failed");
    }
  }
}

TEST(FakeNet, AMemberTheTestDidNotFakeFailsItByName) {
  // The macro passes only if the block produces exactly one nonfatal failure containing the text.
  // A mismatch in the inner EXPECT_EQ would be a second failure, so the returned error is checked
  // as well.
  EXPECT_NONFATAL_FAILURE(
      {
        const auto answers = testkit::FakeNet().lookupTxt("region.test");
        EXPECT_EQ(answers.error().text(), "Net::lookupTxt is not faked");
      },
      "Net::lookupTxt was called, but the test did not fake it");
}

// GoogleTest writes a failure to standard output as it happens, so the capture of a section's
// lines holds it too: unstamped text is kept whole, beside the stamped lines' messages.
TEST(FakeNet, TheFailureTextOfAnUnfakedMemberReachesTheCapturedLinesWhole) {
  ::testing::TestPartResultArray failures;
  // Declared outside the block so that it can be compared after the reporter is gone.
  Lines lines;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(&failures);
    // While the reporter is in place, failures go into `failures` instead of to GoogleTest's own
    // output, so this test does not fail from them. The loop below prints them by hand to imitate
    // that output.
    lines = printedLines([&] {
      p("REGION CHECK");
      (void)testkit::FakeNet().lookupTxt("region.test");
      for (int i = 0; i < failures.size(); ++i) {
        // As GoogleTest prints it: newer releases end the message with a line feed of its own.
        std::string message = failures.GetTestPartResult(i).message();
        while (message.ends_with('\n')) message.pop_back();
        std::printf("%s\n", message.c_str());
      }
      // Pushes the text out of stdio's buffer before the next report line, so that the captured
      // order does not depend on how the report writes.
      std::fflush(stdout);
      p("  Answers: eur");
    });
  }
  // Checked outside the reporter's block, where a failure counts against this test again instead
  // of being collected.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_EQ(lines,
            (Lines{"REGION CHECK", "Failed",
                   "Net::lookupTxt was called, but the test did not fake it", "  Answers: eur"}));
}

TEST(RegionCheck, PrintsTheAnswersAndReturnsTheDecision) {
  FakeWorld fake;
  fake.txt = addrs({"eur"});
  const testkit::FakeNet net = fake.net();
  // Starts as an error so that the success asserted below can only come from the call.
  Expected<Region> region = fail("not run");
  EXPECT_EQ(printedLines([&] { region = regionCheck(net); }),
            (Lines{"REGION CHECK", "  Answers: eur"}));
  ASSERT_TRUE(region.has_value()) << region.error().text();
  EXPECT_EQ(*region, "global");
  EXPECT_EQ(fake.calls, (Lines{"TXT " + std::string(build::regionTxtName)}));

  // Two answers are still printed, run together as "eurchn", before the count is rejected. Each of
  // them on its own could name a region, but the section does not pick one.
  fake.txt = addrs({"eur", "chn"});
  EXPECT_EQ(printedLines([&] { region = regionCheck(net); }),
            (Lines{"REGION CHECK", "  Answers: eurchn"}));
  ASSERT_FALSE(region.has_value());
  EXPECT_EQ(region.error().text(), "wrong number of answers (expected 1, got 2)");
}

TEST(RegionCheck, LookupFailurePrintsOnlyTheHeaderAndPassesTheErrorOn) {
  FakeWorld fake;
  fake.txt = lookupFailure("region.test");
  const testkit::FakeNet net = fake.net();
  // Starts as a value, so the error asserted below must come from the call. Its text is the
  // resolver's own, with no context put in front.
  Expected<Region> region = std::string("not run");
  EXPECT_EQ(printedLines([&] { region = regionCheck(net); }), (Lines{"REGION CHECK"}));
  ASSERT_FALSE(region.has_value());
  EXPECT_EQ(region.error().text(), "lookup region.test on 192.0.2.53:53: no such host");
}

}  // namespace
}  // namespace nc
