// Every cause the tool's wording functions give, for the codes and cases they word, by the kind
// of report line it can stand in: the data the report explainer's check is run over
// (tools/network-checker-explain/check-wordings.py), so that a wording added here and not taught
// to the explainer fails a test instead of reaching a customer's report unexplained.
#pragma once

#include <string>

namespace nc {

// A JSON object: "lookup", "socket", "tls", "captive", "time", "region" and "gateway", each a
// list of cause texts.
std::string causesJson();

}  // namespace nc
