// network-checker-explain: reads network-checker reports (log files, or console copies pasted
// into an email) and names the fault each area shows. It never touches the network.
//
//   network-checker-explain [--json] FILE...    ("-" reads standard input)
//   network-checker-explain --summary [--json] FILE...   one row per file, counts per main fault
//   network-checker-explain --triage            the triage guide, docs/triage.md
//
// Exit status: 0 when every area of every report is ok, 1 when anything is not, 2 when an
// input is not a report (or cannot be read) or the arguments are wrong.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/escape.h"
#include "explain.h"
#include "input.h"
#include "render.h"

namespace {

constexpr std::string_view kUsage =
    "usage: network-checker-explain [--json] FILE...\n"
    "       network-checker-explain --summary [--json] FILE...\n"
    "       network-checker-explain --triage\n"
    "Explains network-checker reports: a log file, or a console copy (\"-\" reads standard\n"
    "input). See network-checker-explain(1).\n";

void write(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool summary = false;
  bool options = true;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--json") {
      json = true;
    } else if (options && arg == "--summary") {
      summary = true;
    } else if (options && arg == "--triage") {
      write(STDOUT_FILENO, nce::triageMarkdown());
      return 0;
    } else if (options && (arg == "--help" || arg == "-h")) {
      write(STDOUT_FILENO, kUsage);
      return 0;
    } else if (options && arg.size() > 1 && arg.front() == '-') {
      write(STDERR_FILENO, "network-checker-explain: unknown option " + nc::escapeOutside(arg) +
                               "\n" + std::string(kUsage));
      return 2;
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    write(STDERR_FILENO, kUsage);
    return 2;
  }

  std::vector<nce::Explained> all;
  int status = 0;
  for (const std::string& file : files) {
    nce::Explained e;
    e.file = file;
    if (auto in = nce::readBounded(file, nce::kMaxInputBytes)) {
      e.explanation = nce::explain(in->text, in->cut);
    } else {
      e.readError = in.error().text();
    }
    const int s = e.readError.empty() ? e.explanation.exitStatus() : 2;
    status = s == 2 || status == 2 ? 2 : std::max(status, s);
    all.push_back(std::move(e));
  }

  if (json) {
    write(STDOUT_FILENO, nce::renderJson(all, summary));
    return status;
  }
  if (summary) {
    write(STDOUT_FILENO, nce::renderSummary(all));
    return status;
  }
  std::string out;
  if (all.size() > 1) {
    for (const auto& e : all) out += nce::summaryLine(e) + "\n";
    out += "\n";
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) out += "\n";
    out += nce::renderText(all[i]);
  }
  write(STDOUT_FILENO, out);
  return status;
}
