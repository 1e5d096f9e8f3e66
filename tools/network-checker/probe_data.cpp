// nc_probe_data OUTPUT: writes what network-checker probes, as JSON, for the network lab and the
// benchmarks, so that neither keeps a copy of its own. The build runs it into probes.json in the
// build directory; it is neither installed nor shipped.
//
// The file holds the tables as they are (the captive pages with their answers, the service
// sets, each with the TXT answer that picks it), the time-outs, and what a dry run of the check
// sections shows: the sections are run, once for each region and once with the region check
// failed, through a Net that reaches nothing, each lookup answered by an address of its own
// and every connect taken as made. The report lines they print give the section headers in
// the order and the words of the report; the calls they make give every probe, with its
// section, host, port and time-out. A row added to a table, or a section added to the run that
// probes through the members Net has, shows up here without a change to this file. A new member
// of Net is a new kind of probe: DryRunNet must record it (the build stops until it implements
// it), and the lab and the benchmarks must learn to serve and check that kind. Last, every
// cause the tool's wording functions give (wordings.cpp), for the explainer's check that it
// places each one.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "core/stamp_reading.h"
#include "report.h"
#include "sections/sections.h"
#include "wordings.h"

namespace {

using namespace nc;

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{:04x}", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

template <class T, class F>
std::string jsonList(const T& items, F each) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ", ";
    out += each(item);
  }
  return out + "]";
}

std::string quoted(std::string_view text) { return jsonString(text); }

// The port after a host's colon; 0 when there is none that reads as a number.
int portNumber(std::string_view text) {
  int port = 0;
  std::from_chars(text.data(), text.data() + text.size(), port);
  return port;
}

// One probe the sections made: which section, what kind ("http", "ntp", "tcp", "tls"), to which
// host and port, within what time.
struct Probe {
  std::string section;
  std::string kind;
  std::string host;
  int port = 0;
  std::chrono::milliseconds timeout{};
};

// A stamped report line's message, its leading blanks kept.
std::optional<std::string> message(std::string_view line) {
  const auto stamp = readStamp(line);
  if (!stamp) return std::nullopt;
  return std::string(line.substr(stamp->messageAt));
}

// A section's first line: flush left, not the BEGIN or END line.
bool isHeader(std::string_view msg) {
  return !msg.empty() && msg.front() != ' ' && !msg.starts_with("BEGIN ") && msg != "END";
}

// The report printed to a file of its own while the sections run.
class Capture {
 public:
  Capture() {
    char name[] = "/tmp/nc-probe-data-XXXXXX";
    fd_ = ::mkstemp(name);
    if (fd_ < 0) return;
    ::unlink(name);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd_, STDOUT_FILENO);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0 && saved_ >= 0; }

  // The messages of the report lines printed so far.
  std::vector<std::string> messages() const {
    std::string text;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fd_, buf, sizeof buf, at)) > 0; at += n) {
      text.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
      if (auto msg = message(std::string_view(text).substr(begin, end - begin))) {
        out.push_back(std::move(*msg));
      }
    }
    return out;
  }

  std::string section() const {
    std::string last;
    for (auto& msg : messages()) {
      if (isHeader(msg)) last = std::move(msg);
    }
    return last.substr(0, last.find(':'));
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

// What one dry run printed and asked for.
struct DryRun {
  std::vector<std::string> headers;
  std::vector<Probe> probes;
  std::vector<std::string> txtNames;
};

// The dry run's Net: reaches nothing, answers each lookup with an address of its own, takes
// every connect as made, and notes each probe with the section the report is in.
class DryRunNet final : public Net {
 public:
  DryRunNet(DryRun& run, const Capture& capture, std::optional<std::string_view> txtAnswer)
      : run_(run), capture_(capture), txtAnswer_(txtAnswer) {}

  Expected<IpAddress> defaultGateway() const override { return fail("dry run"); }
  Expected<std::vector<platform::Interface>> listInterfaces() const override {
    return std::vector<platform::Interface>{};
  }
  Expected<std::vector<AddressEntry>> interfaceAddresses(const std::string&) const override {
    return fail("dry run");
  }
  Expected<platform::HttpResponse> httpGet(const std::string& url,
                                           std::chrono::milliseconds timeout,
                                           const platform::BodySink&) const override {
    // SCHEME://HOST[:PORT]/PATH, the port by default the scheme's
    const std::size_t sep = url.find("://");
    const std::string_view scheme = std::string_view(url).substr(0, sep);
    std::string_view rest = std::string_view(url).substr(sep + 3);
    rest = rest.substr(0, rest.find('/'));
    const std::size_t colon = rest.find(':');
    const int defaultPort = scheme == "https" ? 443 : 80;
    const int port =
        colon == std::string_view::npos ? defaultPort : portNumber(rest.substr(colon + 1));
    record(std::string(scheme), rest.substr(0, colon), port, timeout);
    return fail("dry run");
  }
  Expected<std::vector<std::string>> lookupIPv4(std::string_view host) const override {
    auto [at, added] = addressOf_.try_emplace(std::string(host));
    if (added) {
      // Benchmarking addresses (198.18.0.0/15): only names here, never reached.
      const std::size_t n = addressOf_.size();
      at->second = fmt::format("198.18.{}.{}", n / 250, n % 250 + 1);
      hostOf_.emplace(at->second, host);
    }
    return std::vector{at->second};
  }
  Expected<std::vector<std::string>> lookupTxt(std::string_view name) const override {
    run_.txtNames.emplace_back(name);
    if (!txtAnswer_) return fail("dry run");
    return std::vector{std::string(*txtAnswer_)};
  }
  Expected<ntp::Packet> queryNtp(const platform::UdpAddress& server,
                                 std::chrono::milliseconds timeout) const override {
    const std::string text = server.text();
    const std::size_t colon = text.rfind(':');
    record("ntp", std::string_view(text).substr(0, colon),
           portNumber(std::string_view(text).substr(colon + 1)), timeout);
    return fail("dry run");
  }
  Status tcp(std::string_view ip, int port, std::chrono::milliseconds timeout) const override {
    record("tcp", ip, port, timeout);
    return {};
  }
  Status tls(std::string_view ip, int port, std::string_view,
             std::chrono::milliseconds timeout) const override {
    record("tls", ip, port, timeout);
    return {};
  }

 private:
  void record(std::string kind, std::string_view address, int port,
              std::chrono::milliseconds timeout) const {
    const auto host = hostOf_.find(address);
    run_.probes.push_back(Probe{.section = capture_.section(),
                                .kind = std::move(kind),
                                .host = host == hostOf_.end() ? std::string(address) : host->second,
                                .port = port,
                                .timeout = timeout});
  }

  DryRun& run_;
  const Capture& capture_;
  std::optional<std::string_view> txtAnswer_;
  // The dry run's addresses, both ways: host -> address, address -> host.
  mutable std::map<std::string, std::string, std::less<>> addressOf_;
  mutable std::map<std::string, std::string, std::less<>> hostOf_;
};

// Runs every section once, the region check answered with `txtAnswer` (or failed without one).
std::optional<DryRun> dryRun(std::optional<std::string_view> txtAnswer) {
  DryRun run;
  Capture capture;
  if (!capture.ok()) return std::nullopt;
  {
    const DryRunNet net(run, capture, txtAnswer);
    startReport();
    runChecks(net);
  }
  for (auto& msg : capture.messages()) {
    if (isHeader(msg)) run.headers.push_back(std::move(msg));
  }
  return run;
}

std::string probeJson(const Probe& probe) {
  return fmt::format(R"({{"section": {}, "kind": {}, "host": {}, "port": {}, "timeout_ms": {}}})",
                     jsonString(probe.section), jsonString(probe.kind), jsonString(probe.host),
                     probe.port, probe.timeout.count());
}

std::string captiveJson(const CaptiveProbe& probe) {
  const CaptiveAnswer& answer = probe.expected;
  return fmt::format(
      R"({{"host": {}, "path": {}, "url": {}, "code": {}, "length": {}, "contents": {}}})",
      jsonString(probe.host), jsonString(probe.path), jsonString(probe.url()), answer.code,
      answer.length ? fmt::format("{}", *answer.length) : "null",
      answer.contents ? jsonString(*answer.contents) : "null");
}

std::string setJson(const ServiceSet& set) {
  return fmt::format(
      "{{\"name\": {}, \"txt_answer\": {}, \"time_server\": {}, \"brokers\": {}, "
      "\"api_host\": {}, \"firmware_host\": {}}}",
      jsonString(set.name), jsonString(set.answer), jsonString(set.timeServer),
      jsonList(set.brokers, quoted), jsonString(set.apiHost), jsonString(set.firmwareHost));
}

// Every cause the tool's wording functions give, by the kind of line it stands in.
std::string causesObject() {
  std::vector<std::string> kinds;
  for (const auto& [kind, texts] : causes()) {
    kinds.push_back(fmt::format("\n    {}: {}", jsonString(kind), jsonList(texts, quoted)));
  }
  return fmt::format("{{{}\n  }}", fmt::join(kinds, ","));
}

int failWith(const std::string& what) {
  std::fprintf(stderr, "nc_probe_data: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return failWith("usage: nc_probe_data OUTPUT");
  const std::string output = argv[1];

  // The sections' headers for each region, and the probes of the run with every set.
  std::string sections;
  std::vector<Probe> probes;
  std::vector<std::string> txtNames;
  for (const ServiceSet& set : kServiceSets) {
    const auto run = dryRun(set.answer);
    if (!run) return failWith("cannot capture the report: " + std::string(std::strerror(errno)));
    sections += fmt::format("    {}: {},\n", jsonString(set.name), jsonList(run->headers, quoted));
  }
  const auto every = dryRun(std::nullopt);
  if (!every) return failWith("cannot capture the report: " + std::string(std::strerror(errno)));
  sections += fmt::format("    \"every_set\": {}\n", jsonList(every->headers, quoted));
  if (every->txtNames.size() != 1) return failWith("the run does not look up one TXT name");

  std::vector<std::string> captive;
  for (const CaptiveProbe& probe : kCaptiveProbes) captive.push_back(captiveJson(probe));
  std::vector<std::string> sets;
  for (const ServiceSet& set : kServiceSets) sets.push_back(setJson(set));
  std::vector<std::string> probeRows;
  for (const Probe& probe : every->probes) probeRows.push_back(probeJson(probe));

  const std::string text = fmt::format(
      "{{\n"
      "  \"timeouts_ms\": {{\"captive_fetch\": {}, \"ntp\": {}, \"connect\": {}}},\n"
      "  \"region_txt_name\": {},\n"
      "  \"captive_probes\": [\n    {}\n  ],\n"
      "  \"service_sets\": [\n    {}\n  ],\n"
      "  \"sections\": {{\n{}  }},\n"
      "  \"probes\": [\n    {}\n  ],\n"
      "  \"causes\": {}\n"
      "}}\n",
      kCaptiveFetchTimeout.count(), kNtpTimeout.count(), kConnectTimeout.count(),
      jsonString(every->txtNames.front()), fmt::join(captive, ",\n    "),
      fmt::join(sets, ",\n    "), sections, fmt::join(probeRows, ",\n    "), causesObject());

  // Written beside the output and renamed over it: a reader never sees half a file.
  const std::string partial = output + ".partial";
  std::ofstream file(partial, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) return failWith(partial + ": cannot write it");
  if (std::rename(partial.c_str(), output.c_str()) != 0) {
    return failWith(output + ": " + std::strerror(errno));
  }
  return 0;
}
