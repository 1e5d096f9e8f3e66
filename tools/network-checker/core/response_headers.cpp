// HTTP header blocks read as libcurl reads them: redirects and final answers.

#include "core/response_headers.h"

#include <cctype>

namespace nc {
namespace {

// libcurl's white space around a header value.
bool isCurlSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool startsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
  if (s.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != lowerPrefix[i]) return false;
  }
  return true;
}

}  // namespace

ResponseHeaders::Block ResponseHeaders::feed(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    status_ = 0;
    location_.reset();
    const std::size_t sp = line.find(' ');
    for (std::size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0 && status_ < 100;
         ++i) {
      status_ = status_ * 10 + (line[i] - '0');
    }
    return Block::kOpen;
  }
  // The redirects a browser follows: 300 (a choice the client may make), 304 (an answer to a
  // conditional request, which is never sent) and the unused or deprecated 305, 306 and 3xx
  // codes without a meaning are answers in their own right, Location or not.
  const bool redirectStatus =
      status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 || status_ == 308;
  if (line != "\r\n" && line != "\n") {
    constexpr std::string_view kLocation = "location:";
    if (redirectStatus && !location_ && startsWithNoCase(line, kLocation)) {
      std::string_view value = line.substr(kLocation.size());
      while (!value.empty() && isCurlSpace(value.front())) value.remove_prefix(1);
      while (!value.empty() && isCurlSpace(value.back())) value.remove_suffix(1);
      if (!value.empty()) location_ = std::string(value);
    }
    return Block::kOpen;
  }
  if (status_ < 200) return Block::kInformational;
  if (redirectStatus && location_) return Block::kRedirect;
  return Block::kFinal;
}

}  // namespace nc
