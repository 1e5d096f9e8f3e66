// HTTP GETs through libcurl (http and https hops), one transfer per hop: redirects are followed
// here, so that every host is looked up through the tool's own resolver (libcurl is handed the
// addresses and never resolves a name itself, so it starts no lookup thread) and each hop gets its
// own scheme's proxy. Each hop is planned (planHop: URL, proxy, lookups, time left) and then run
// (HopRunner: the transfer and its outcome). What a failure reads as is platform/curl_words.cpp's,
// from what the handle tells of it here.

#include "platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/escape.h"
#include "core/netforms.h"
#include "core/proxy_rules.h"
#include "core/response_headers.h"
#include "platform/curl_words.h"
#include "platform/deadline.h"
#include "platform/resolver.h"
#include "platform/system.h"
#include "platform/tls.h"

namespace nc::platform {
namespace {

// libcurl wants its global set-up once, before the first handle.
bool curlReady() {
  cryptoReady();
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;
struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

// The first of two variables that is set and not empty, and its name (`first` when neither
// is).
struct EnvValue {
  std::string name;
  std::string value;
};
EnvValue envEither(const char* first, const char* second) {
  for (const char* name : {first, second}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return {name, v};
  }
  return {first, {}};
}

// What one hop's header lines told: a redirect libcurl would follow ends the hop right after
// its headers (its body is of no interest), any other complete block is the final answer.
struct Hop {
  const BodySink* sink = nullptr;
  ResponseHeaders headers;
  std::optional<std::string> redirect;  // where the hop's answer sends the request next
  bool finalHeaders = false;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t n = size * count;
  switch (hop.headers.feed(std::string_view(data, n))) {
    case ResponseHeaders::Block::kRedirect:
      hop.redirect = hop.headers.location();
      return 0;  // ends the transfer; the caller follows the redirect
    case ResponseHeaders::Block::kFinal:
      hop.finalHeaders = true;
      return n;
    default:
      return n;
  }
}

// The absolute URL a redirect's Location names, relative to the URL that was asked for.
Expected<std::string> redirectTarget(const std::string& from, const std::string& location) {
  const std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url) return fail("setting up the HTTP client failed");
  CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, from.c_str(), 0);
  if (uc == CURLUE_OK) {
    uc = curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                      CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME);
  }
  char* next = nullptr;
  if (uc == CURLUE_OK) uc = curl_url_get(url.get(), CURLUPART_URL, &next, 0);
  if (uc != CURLUE_OK || next == nullptr) return std::unexpected(unusableRedirect(location, uc));
  const std::unique_ptr<char, CurlFree> own(next);
  return std::string(next);
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  (*hop.sink)(std::string_view(data, size * count));
  return size * count;
}

// A redirect's URL comes from the network: at most this many bytes of it are shown.
constexpr std::size_t kMaxShownUrlBytes = 200;

// The parts of a URL that decide where a hop connects.
struct Target {
  std::string scheme;
  std::string host;  // without brackets
  std::string port;  // the scheme's default when the URL names none
  bool portNamed = false;
};

// `why`, when given, receives the URL parser's code for a text it refused.
std::optional<Target> parseUrl(const std::string& text, const char* defaultScheme = nullptr,
                               CURLUcode* why = nullptr) {
  const std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url) return std::nullopt;
  std::string full = text;
  if (defaultScheme != nullptr && text.find("://") == std::string::npos) {
    full = std::string(defaultScheme) + "://" + text;
  }
  const CURLUcode uc =
      curl_url_set(url.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (uc != CURLUE_OK) {
    if (why != nullptr) *why = uc;
    return std::nullopt;
  }
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, flags) != CURLUE_OK || value == nullptr) {
      return std::nullopt;
    }
    const std::unique_ptr<char, CurlFree> own(value);
    return std::string(value);
  };
  Target t;
  t.scheme = part(CURLUPART_SCHEME, 0).value_or("");
  t.host = part(CURLUPART_HOST, 0).value_or("");
  t.portNamed = part(CURLUPART_PORT, 0).has_value();
  t.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  for (char& c : t.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t.host.size() > 1 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  return t;
}

// Where a proxy setting sends the hop: libcurl's default port of the proxy's kind when the
// setting names none, and whether the proxy looks up the page's host itself.
struct ProxyTarget {
  Target where;
  bool resolvesForUs = true;
};

// A proxy setting taken apart, or why it cannot be used (worded with the variable's name).
Expected<ProxyTarget> parseProxy(const std::string& variable, const std::string& setting) {
  CURLUcode why = CURLUE_OK;
  auto t = parseUrl(setting, "http", &why);
  if (!t) return std::unexpected(malformedProxySetting(variable, setting, why));
  const ProxyLookup lookup = proxyLookup(t->scheme);
  if (lookup == ProxyLookup::kUnsupported) {
    return std::unexpected(unsupportedProxyScheme(variable, t->scheme, setting));
  }
  ProxyTarget p;
  if (!t->portNamed) t->port = t->scheme == "https" ? "443" : "1080";
  p.resolvesForUs = lookup == ProxyLookup::kByProxy;
  p.where = std::move(*t);
  return p;
}

// The host and port of the URL the last hop tried.
std::optional<Target> lastTarget(CURL* c) {
  char* effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
      effective == nullptr) {
    return std::nullopt;
  }
  return parseUrl(effective);
}

// What the handle tells of the failed transfer it just ran, for the words of its failure.
// `server` is the URL the hop last tried; `proxySetting` the proxy it went through (empty: none).
CurlFailure failureOf(CURL* c, CURLcode rc, std::string_view message,
                      const std::optional<Target>& server, const std::string& proxySetting) {
  CurlFailure failure;
  failure.code = rc;
  failure.message = message;
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &failure.osErrno);
  curl_easy_getinfo(c, CURLINFO_PROXY_ERROR, &failure.proxyCode);
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &failure.connectCode);
  curl_off_t expected = -1;
  curl_off_t got = 0;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK &&
      curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &got) == CURLE_OK) {
    failure.expectedBytes = expected;
    failure.gotBytes = got;
  }
  if (server) {
    failure.serverHost = server->host;
    failure.serverPort = server->port;
  }
  if (!proxySetting.empty()) {
    if (const auto proxy = parseProxy("", proxySetting)) {
      failure.proxyHost = proxy->where.host;
      failure.proxyPort = proxy->where.port;
    }
  }
  return failure;
}

// The failure of a transfer that reached no final answer, or broke off in its body. A connection
// made without a proxy that failed at the socket is worded as the TCP probes word it; through a
// proxy, the failed connection may be the proxy's, which libcurl's code and figures tell.
Error transferError(CURL* c, CURLcode rc, const char* errorBuffer,
                    const std::string& proxySetting) {
  if (rc == CURLE_OPERATION_TIMEDOUT) return requestTimedOut();
  const std::string message = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
  const auto server = lastTarget(c);
  const CurlFailure failure = failureOf(c, rc, message, server, proxySetting);
  if (server && proxySetting.empty()) {
    if (auto bySocket = socketError(failure)) return std::move(*bySocket);
  }
  return curlError(failure, proxySetting);
}

// What the TLS connections of one request share: the store they verify against, and the note
// of what the verification of the hop at hand saw.
struct TlsHooks {
  X509_STORE* store = nullptr;
  VerifyNote note;
};

CURLcode useTrustStore(CURL*, void* sslContext, void* hooks) {
  auto& tls = *static_cast<TlsHooks*>(hooks);
  if (tls.store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set1_cert_store(ctx, tls.store);
  noteVerifyFailures(ctx, &tls.note);
  return CURLE_OK;
}

// What the handle and the verification tell of an https hop whose certificate failed.
CertificateFailure certificateFailureOf(const TlsHooks& tls, CURL* c,
                                        const std::string& proxySetting) {
  CertificateFailure failure;
  failure.trust = trustReading(tls.store);
  failure.note = tls.note;
  curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &failure.verifyResult);
  if (const auto server = lastTarget(c)) {
    failure.serverHost = server->host;
    failure.serverPort = server->port;
  }
  if (!proxySetting.empty()) {
    if (const auto proxy = parseProxy("", proxySetting)) {
      failure.proxyScheme = proxy->where.scheme;
      failure.proxyHost = proxy->where.host;
      failure.proxyPort = proxy->where.port;
    }
  }
  return failure;
}

Expected<std::vector<std::string>> systemResolve(std::string_view host, const Deadline& deadline) {
  return lookupIPv4AddrsBefore(host, deadline);
}

// Settings that stay the same for every hop.
bool setUp(CURL* c, Hop& hop, char* errorBuffer, TlsHooks& tls) {
  bool ok = curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop) == CURLE_OK;
  // The tool's trust store instead of the paths compiled into libcurl, so that captive
  // probes and TLS probes trust the same roots.
  ok = ok && curl_easy_setopt(c, CURLOPT_CAINFO, nullptr) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, nullptr) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, nullptr) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &useTrustStore) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &tls) == CURLE_OK;
  return ok;
}

// `e` with outside bytes escaped in each of its messages (a host name from a redirect's
// Location may hold any byte), its chain and kinds as they were.
Error escapedChain(const Error& e) {
  if (e.cause() == nullptr) return Error(escapeOutside(e.message()), e.kind());
  return Error(escapeOutside(e.message()), escapedChain(*e.cause()));
}

// One name's lookup for a hop: its addresses pinned in libcurl's name cache for `port`
// ("+host:port:addr,addr"). An address literal needs none. A failed lookup is the cause of a
// connection that could not be made ("dial tcp: lookup ..."), and one that ran out of time is
// the request's time-out.
Status pinAddresses(const HopInputs& in, LookedUp& lookedUp, const std::string& host,
                    const std::string& port, std::vector<std::string>& pinned) {
  if (parseIpLiteral(host)) return {};
  auto seen = lookedUp.find(host);
  if (seen == lookedUp.end()) {
    auto fresh = (in.resolve ? in.resolve : systemResolve)(host, in.deadline);
    if (!fresh) {
      if (isLookupTimeout(fresh.error())) return std::unexpected(requestTimedOut());
      return fail("dial tcp", escapedChain(fresh.error()));
    }
    seen = lookedUp.emplace(host, std::move(*fresh)).first;
  }
  const std::vector<std::string>& addrs = seen->second;
  if (addrs.empty()) {
    return fail("dial tcp", Error(escapeOutside("lookup " + host),
                                  Error("no such host", ErrorKind::kNotFound)));
  }
  // The '+' keeps a name that begins with '-' from reading as a removal of an entry.
  std::string entry = "+" + host + ":" + port + ":";
  for (std::size_t i = 0; i < addrs.size(); ++i) entry += (i == 0 ? "" : ",") + addrs[i];
  pinned.push_back(std::move(entry));
  return {};
}

}  // namespace

ProxyVariables ProxyVariables::fromEnvironment() {
  const EnvValue http = envEither("HTTP_PROXY", "http_proxy");
  const EnvValue https = envEither("HTTPS_PROXY", "https_proxy");
  return ProxyVariables{http.name, http.value, https.name, https.value,
                        envEither("NO_PROXY", "no_proxy").value};
}

Expected<HopPlan> planHop(const std::string& url, const HopInputs& in, LookedUp& lookedUp) {
  const auto target = parseUrl(url);
  if (!target) return fail(escapeOutside("malformed URL: " + url));
  if (target->scheme != "http" && target->scheme != "https") {
    return fail(escapeOutside(fmt::format("unsupported protocol scheme \"{}\"", target->scheme)));
  }

  HopPlan plan;
  plan.url = url;
  const ProxyVariables& env = in.proxies;
  plan.proxy = proxyFor({env.http, env.https, env.noProxy}, target->scheme, target->host);
  bool lookUpTarget = true;
  if (!plan.proxy.empty()) {
    const auto p = parseProxy(target->scheme == "https" ? env.httpsName : env.httpName, plan.proxy);
    if (!p) return std::unexpected(p.error());
    const Status viaProxy = pinAddresses(in, lookedUp, p->where.host, p->where.port, plan.pinned);
    if (!viaProxy) return std::unexpected(viaProxy.error());
    lookUpTarget = !p->resolvesForUs;
  }
  if (lookUpTarget) {
    const Status direct = pinAddresses(in, lookedUp, target->host, target->port, plan.pinned);
    if (!direct) return std::unexpected(direct.error());
  }

  const std::int64_t leftNs = in.deadline.atNs - (in.now ? in.now() : monotonicNs());
  if (leftNs <= 0) return std::unexpected(requestTimedOut());
  // libcurl rounds elapsed time up to the next millisecond when it checks the limit, so a body
  // that keeps streaming is cut up to a millisecond before the deadline. One millisecond more
  // keeps the probe from ever giving up before it.
  plan.timeoutMs = static_cast<long>(pollMs(leftNs)) + 1;
  return plan;
}

struct HopRunner::State {
  TlsHooks tls;  // outlives the handle, whose connections may still point at it
  EasyHandle handle;
  const BodySink* sink = nullptr;
  Hop hop;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::optional<Error> setUpError;
};

HopRunner::HopRunner(X509_STORE* store, const BodySink& onBodyChunk)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.tls.store = store;
  s.sink = &onBodyChunk;
  if (!curlReady()) {
    s.setUpError = Error("initialising the HTTP client failed");
    return;
  }
  s.handle.reset(curl_easy_init());
  if (!s.handle) {
    s.setUpError = Error("creating an HTTP client failed");
    return;
  }
  if (!setUp(s.handle.get(), s.hop, s.errorBuffer, s.tls)) {
    s.setUpError = Error("setting up the HTTP client failed");
  }
}

HopRunner::~HopRunner() = default;

Expected<HopOutcome> HopRunner::run(const HopPlan& plan) {
  State& s = *state_;
  if (s.setUpError) return std::unexpected(*s.setUpError);
  CURL* c = s.handle.get();

  Slist pinned;
  for (const std::string& entry : plan.pinned) {
    curl_slist* grown = curl_slist_append(pinned.get(), entry.c_str());
    if (grown == nullptr) return fail("setting up the HTTP client failed");
    (void)pinned.release();  // now part of `grown`
    pinned.reset(grown);
  }
  s.hop = Hop();
  s.hop.sink = s.sink;
  s.errorBuffer[0] = '\0';
  s.tls.note = VerifyNote();
  bool ok = curl_easy_setopt(c, CURLOPT_URL, plan.url.c_str()) == CURLE_OK;
  // An empty proxy also keeps libcurl from reading the environment by its own rules.
  ok = ok && curl_easy_setopt(c, CURLOPT_PROXY, plan.proxy.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_NOPROXY, "") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_RESOLVE, pinned.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, plan.timeoutMs) == CURLE_OK;
  if (!ok) return fail("setting up the HTTP client failed");

  const CURLcode rc = curl_easy_perform(c);
  // libcurl keeps the list's pointer until told otherwise; the list dies with this call.
  curl_easy_setopt(c, CURLOPT_RESOLVE, nullptr);
  if (s.hop.redirect) return Redirect{*s.hop.redirect};
  const auto cause = [&] {
    if (rc == CURLE_PEER_FAILED_VERIFICATION) {
      return certificateError(certificateFailureOf(s.tls, c, plan.proxy));
    }
    return transferError(c, rc, s.errorBuffer, plan.proxy);
  };
  if (rc != CURLE_OK && !s.hop.finalHeaders) return std::unexpected(cause());

  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (rc != CURLE_OK) response.bodyError = cause();
  return response;
}

Expected<HttpResponse> httpGet(const std::string& url, std::chrono::milliseconds timeout,
                               const BodySink& onBodyChunk, const HttpClientSetup& setup) {
  const Deadline deadline = Deadline::after(timeout);
  if (!curlReady()) return fail("initialising the HTTP client failed");

  // The roots of https hops; finding them counts against the request's time.
  X509StorePtr ownStore;
  X509_STORE* store = nullptr;
  if (setup.trust != nullptr) {
    auto made = newTrustStore(*setup.trust);
    if (!made) return std::unexpected(made.error());
    ownStore = std::move(*made);
    store = ownStore.get();
  } else if (auto system = systemTrustStore()) {
    store = *system;
  }
  const TrustReadingDeadline reading(store, deadline);

  HopRunner runner(store, onBodyChunk);
  const HopInputs in{ProxyVariables::fromEnvironment(), setup.resolve, deadline, monotonicNs};
  LookedUp lookedUp;
  std::string current = url;
  for (long requests = 1;; ++requests) {
    // A hop that a redirect led to fails under its URL: the host the probe was sent to is not
    // the one that failed. The request's time-out stays the request's.
    const auto failed = [&](const Error& e) {
      if (requests == 1 || e.is(ErrorKind::kTimeout)) return std::unexpected(e);
      return std::unexpected(Error("redirect to " + escapeBounded(current, kMaxShownUrlBytes), e));
    };
    const auto plan = planHop(current, in, lookedUp);
    if (!plan) return failed(plan.error());
    auto outcome = runner.run(*plan);
    if (!outcome) return failed(outcome.error());
    if (auto* response = std::get_if<HttpResponse>(&*outcome)) return std::move(*response);
    if (requests >= kRedirectLimit) {
      return fail(fmt::format("stopped after {} redirects", kRedirectLimit));
    }
    auto next = redirectTarget(current, std::get<Redirect>(*outcome).location);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
}

}  // namespace nc::platform
