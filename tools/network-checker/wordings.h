// Every cause the tool's wording functions give, for the codes and cases they word, by the kind
// of report line it can stand in: the data the report explainer's check is run over
// (tools/network-checker-explain/check-wordings.py), so that a wording added here and not taught
// to the explainer fails a test instead of reaching a customer's report unexplained.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace nc {

// The kind of report line ("lookup", "socket", "tls", "captive", "time", "region", "gateway")
// and the causes that can stand in it, each once.
using CauseList = std::pair<std::string, std::vector<std::string>>;
std::vector<CauseList> causes();

}  // namespace nc
