// The explainer inside the web page (network-checker-explain.html), built for WebAssembly: the
// page hands it a file's name and bytes and gets back the same JSON document the command prints
// for that file, and the report's lines as the page shows them. Everything from the file is
// escaped here, as the command escapes it; the page only sets text.
//
// The calls, all plain C over one buffer the page fills:
//   nce_buffer(n)            a buffer of n bytes: the file's name, then its bytes
//   nce_explain(name, cut)   explains it and keeps it for the summary; the JSON of
//                            `network-checker-explain --json NAME` is the result
//   nce_lines()              the buffer's bytes (a file's, without its name) as the report's
//                            lines, {"lines":[...],"cut":BOOL}, escaped; asked for only when
//                            a report is opened
//   nce_summary()            `network-checker-explain --summary --json` over every file so far
//   nce_reset()              forgets every file
//   nce_areas()              {"AREA ID":"title people read",...} in report order
//   nce_result(), nce_result_size()   the last result
//   nce_max_input_bytes(), nce_max_files()   the bounds the page keeps

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/escape.h"
#include "explain.h"
#include "reading.h"
#include "render.h"

#define NCE_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

// More files than a day's tickets; the page says so when a drop holds more.
constexpr std::size_t kMaxFiles = 1000;
// A report line shown beside the explanation: its first bytes, escaped.
constexpr std::size_t kMaxShownReportLineBytes = 1000;

struct State {
  std::string buffer;
  std::string result;
  std::vector<nce::Explained> all;
};

State& state() {
  static State s;
  return s;
}

const char* answer(std::string text) {
  state().result = std::move(text);
  return state().result.c_str();
}

}  // namespace

NCE_EXPORT(nce_buffer) char* nceBuffer(std::size_t size) {
  state().buffer.assign(size, '\0');
  return state().buffer.data();
}

NCE_EXPORT(nce_explain) const char* nceExplain(std::size_t nameBytes, int cut) {
  State& s = state();
  if (nameBytes > s.buffer.size()) nameBytes = s.buffer.size();
  const std::string_view all = s.buffer;
  nce::Explained e;
  e.file = std::string(all.substr(0, nameBytes));
  std::string_view text = all.substr(nameBytes);
  // The page reads at most kMaxInputBytes + 1 bytes, as the command does.
  bool wasCut = cut != 0;
  if (text.size() > nce::kMaxInputBytes) {
    text = text.substr(0, nce::kMaxInputBytes);
    wasCut = true;
  }
  e.explanation = nce::explain(text, wasCut);
  s.buffer.clear();
  s.buffer.shrink_to_fit();
  std::string json = nce::renderJson({e});
  if (s.all.size() < kMaxFiles) s.all.push_back(std::move(e));
  return answer(std::move(json));
}

NCE_EXPORT(nce_lines) const char* nceLines() {
  State& s = state();
  std::string_view input = s.buffer;
  if (input.size() > nce::kMaxInputBytes) input = input.substr(0, nce::kMaxInputBytes);
  const std::string text = nce::normalised(input);
  std::string out = "{\"lines\":[";
  std::string_view rest = text;
  std::size_t count = 0;
  while (!rest.empty() && count < nce::kMaxLines) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    out += count++ == 0 ? "\"" : ",\n\"";
    out += nce::jsonString(nc::escapeBounded(line, kMaxShownReportLineBytes));
    out += '"';
  }
  out += "],\"cut\":";
  out += rest.empty() ? "false" : "true";
  out += "}";
  s.buffer.clear();
  s.buffer.shrink_to_fit();
  return answer(std::move(out));
}

NCE_EXPORT(nce_summary) const char* nceSummary() {
  return answer(nce::renderJson(state().all, true));
}

NCE_EXPORT(nce_reset) void nceReset() { state().all.clear(); }

NCE_EXPORT(nce_areas) const char* nceAreas() {
  std::string out = "{";
  for (const nce::Area a : nce::kAreas) {
    out += (out.size() == 1 ? "\"" : ",\"") + nce::jsonString(nce::areaId(a)) + "\":\"" +
           nce::jsonString(nce::areaTitle(a)) + "\"";
  }
  return answer(out + "}");
}

NCE_EXPORT(nce_result) const char* nceResult() { return state().result.c_str(); }

NCE_EXPORT(nce_result_size) std::size_t nceResultSize() { return state().result.size(); }

NCE_EXPORT(nce_max_input_bytes) std::size_t nceMaxInputBytes() { return nce::kMaxInputBytes; }

NCE_EXPORT(nce_max_files) std::size_t nceMaxFiles() { return kMaxFiles; }
