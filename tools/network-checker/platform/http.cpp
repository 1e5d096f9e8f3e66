#include "platform/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/escape.h"
#include "platform/resolver.h"
#include "platform/system.h"

namespace nc::platform {
namespace {

// libcurl wants its global set-up once, before the first handle.
bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

// The first of two variables that is set and not empty.
std::string envEither(const char* first, const char* second) {
  for (const char* name : {first, second}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

// What a response's header lines tell about where the transfer stands. libcurl passes every
// header block it reads, those of followed redirects too, so a block counts as the final
// response only once it has ended and is neither informational nor a redirect to follow.
struct Transfer {
  const BodySink* sink = nullptr;
  long blockStatus = 0;
  bool blockHasLocation = false;
  bool finalHeaders = false;
};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.finalHeaders = false;
    t.blockHasLocation = false;
    t.blockStatus = 0;
    const std::size_t sp = line.find(' ');
    for (std::size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0 &&
         t.blockStatus < 1000;
         ++i) {
      t.blockStatus = t.blockStatus * 10 + (line[i] - '0');
    }
  } else if (startsWithNoCase(line, "location:")) {
    // libcurl follows no redirect whose Location is empty: that answer is the final one.
    const std::string_view value = line.substr(std::string_view("location:").size());
    t.blockHasLocation = value.find_first_not_of(" \t\r\n") != std::string_view::npos;
  } else if (line == "\r\n" || line == "\n") {
    const bool informational = t.blockStatus < 200;
    const bool followed = t.blockStatus >= 300 && t.blockStatus < 400 && t.blockHasLocation;
    t.finalHeaders = !informational && !followed;
  }
  return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  (*t.sink)(std::string_view(data, size * count));
  return size * count;
}

// libcurl's words for a failure, in the report's manner: lower-case start, no final period or
// line end, outside bytes (host names from a Location header, say) escaped.
std::string causeText(CURLcode rc, const char* errorBuffer) {
  if (rc == CURLE_OPERATION_TIMEDOUT) return "timeout";
  if (rc == CURLE_TOO_MANY_REDIRECTS) {
    return "stopped after " + std::to_string(kMaxRedirectsFollowed + 1) + " redirects";
  }
  std::string text = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  // "Could not ..." reads "could not ...", but "SSL ..." stays as it is.
  const bool acronym = text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])) != 0;
  if (!text.empty() && !acronym) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return escapeOutside(text);
}

struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

struct Endpoint {
  std::string host;
  std::string port;
};

// The host and port of the last URL that was tried (after redirects).
std::optional<Endpoint> lastEndpoint(CURL* c) {
  char* effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
      effective == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  char* host = nullptr;
  char* port = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, effective, 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::unique_ptr<char, CurlFree> ownHost(host);
  if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::unique_ptr<char, CurlFree> ownPort(port);
  return Endpoint{host, port};
}

// A connection to the page's server that failed at the socket reads like the tool's own TCP
// probes ("dial tcp www.apple.com:80: connection refused"), so that refused, unreachable and
// reset tell apart in the report; libcurl's words for it ("Couldn't connect to server") do
// not. Through a proxy, the failed connection may be the proxy's: libcurl's text says which.
std::optional<std::string> socketCause(CURL* c, CURLcode rc) {
  const char* operation = rc == CURLE_COULDNT_CONNECT ? "dial"
                          : rc == CURLE_RECV_ERROR    ? "read"
                          : rc == CURLE_SEND_ERROR    ? "write"
                                                      : nullptr;
  long osErrno = 0;
  if (operation == nullptr || curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErrno) != CURLE_OK ||
      osErrno == 0) {
    return std::nullopt;
  }
  const auto where = lastEndpoint(c);
  if (!where) return std::nullopt;
  return escapeOutside(fmt::format("{} tcp {}:{}: {}", operation, where->host, where->port,
                                   errnoText(static_cast<int>(osErrno))));
}

// libcurl says only "could not resolve host" and cannot tell a resolver that timed out from
// one that answered "no such host". The name is asked again through the tool's resolver,
// within what is left of the probe's time, so the line gives the resolver's cause, or
// "timeout" when the answer did not come in time.
std::optional<std::string> resolveCause(CURL* c, std::int64_t deadlineNs) {
  const auto where = lastEndpoint(c);
  if (!where) return std::nullopt;
  const std::int64_t leftNs = deadlineNs - monotonicNs();
  if (leftNs <= 0) return "timeout";
  const auto again = lookupIPv4AddrsWithin(
      where->host,
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(leftNs)));
  if (again) return std::nullopt;  // it resolves now: libcurl's words stand
  if (isLookupTimeout(again.error())) return "timeout";
  return escapeOutside("dial tcp: " + again.error().text());
}

// The cause of a failed request, worded for the report.
std::string failureCause(CURL* c, CURLcode rc, const char* errorBuffer, bool viaProxy,
                         std::int64_t deadlineNs) {
  std::optional<std::string> cause;
  if (!viaProxy && rc == CURLE_COULDNT_RESOLVE_HOST) cause = resolveCause(c, deadlineNs);
  if (!viaProxy && !cause) cause = socketCause(c, rc);
  return cause ? *cause : causeText(rc, errorBuffer);
}

}  // namespace

Expected<HttpResponse> httpGet(const std::string& url, std::chrono::milliseconds timeout,
                               const BodySink& onBodyChunk) {
  if (!curlReady()) return fail("initialising the HTTP client failed");
  const EasyHandle h(curl_easy_init());
  if (!h) return fail("creating an HTTP client failed");

  Transfer transfer;
  transfer.sink = &onBodyChunk;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // libcurl reads only the lower-case http_proxy for http:// (the upper-case name can be set
  // by a CGI request header), but this tool is no CGI program and honours both, upper first.
  // An empty proxy turns off libcurl's own reading of the environment.
  const std::string proxy = envEither("HTTP_PROXY", "http_proxy");
  const std::string noProxy = envEither("NO_PROXY", "no_proxy");

  CURL* c = h.get();
  bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  // libcurl rounds elapsed time up to the next millisecond when it checks the limit, so a body
  // that keeps streaming is cut up to a millisecond before `timeout`. One millisecond more
  // keeps the probe from ever giving up before its deadline.
  const long timeoutMs = static_cast<long>(timeout.count()) + 1;
  ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirectsFollowed) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str()) == CURLE_OK;
  // On a time-out during the name lookup libcurl would otherwise join its lookup thread, which
  // waits out the system resolver's own time-outs and breaks the request's deadline. With this
  // the thread is left to finish and free itself.
  ok = ok && curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  if (!ok) return fail("setting up the HTTP client failed");

  const std::int64_t deadlineNs = monotonicNs() + std::chrono::nanoseconds(timeout).count();
  const CURLcode rc = curl_easy_perform(c);
  const auto cause = [&] { return failureCause(c, rc, errorBuffer, !proxy.empty(), deadlineNs); };
  if (rc != CURLE_OK && !transfer.finalHeaders) return fail(cause());

  HttpResponse response;
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status) != CURLE_OK) {
    response.status = transfer.blockStatus;
  }
  if (rc != CURLE_OK) response.bodyError = Error(cause());
  return response;
}

}  // namespace nc::platform
