// One lookup, made by the C library or by the tool's resolver, for the side-by-side suite
// (lab/dns_side_by_side.py): `dns_pair glibc|tool a|txt NAME` prints one JSON line with the
// outcome and the time the lookup took, so that the two can be compared on the same machine
// settings in the same network namespace.

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <fmt/format.h>
#include <netdb.h>
#include <resolv.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/resolver.h"

namespace {

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += jsonString(items[i]);
  }
  return out + "]";
}

const char* gaiName(int rc) {
  switch (rc) {
    case EAI_NONAME:
      return "EAI_NONAME";
    case EAI_NODATA:
      return "EAI_NODATA";
    case EAI_AGAIN:
      return "EAI_AGAIN";
    case EAI_FAIL:
      return "EAI_FAIL";
    case EAI_SYSTEM:
      return "EAI_SYSTEM";
    default:
      return "EAI_OTHER";
  }
}

const char* herrName(int h) {
  switch (h) {
    case HOST_NOT_FOUND:
      return "HOST_NOT_FOUND";
    case NO_DATA:
      return "NO_DATA";
    case TRY_AGAIN:
      return "TRY_AGAIN";
    case NO_RECOVERY:
      return "NO_RECOVERY";
    default:
      return "H_OTHER";
  }
}

// On failure `answers` is empty and `code` is set; on success `code` is empty. A TXT outcome may
// be ok with no answers, when the reply holds records of other types only.
struct Outcome {
  bool ok = false;
  std::vector<std::string> answers;
  std::string code;  // the C library's code, or the tool's error text
};

Outcome glibcA(const std::string& name) {
  addrinfo hints{};
  // IPv4 only, which is what makes the sockaddr_in cast below valid.
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo lists each address once per type, and the answers would
  // hold duplicates.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  Outcome o;
  if (rc != 0) {
    o.code = gaiName(rc);
    return o;
  }
  o.ok = true;
  for (const addrinfo* a = res; a != nullptr; a = a->ai_next) {
    std::array<char, 64> text{};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text.data(),
                text.size());
    o.answers.emplace_back(text.data());
  }
  ::freeaddrinfo(res);
  return o;
}

Outcome glibcTxt(const std::string& name) {
  struct __res_state state;
  // res_ninit expects a zeroed state.
  std::memset(&state, 0, sizeof state);
  Outcome o;
  if (res_ninit(&state) != 0) {
    o.code = "INIT";
    return o;
  }
  // A DNS message is at most 65535 bytes, even over TCP, so no reply is cut short by the buffer.
  std::vector<unsigned char> buf(65536);
  const int n = res_nsearch(&state, name.c_str(), ns_c_in, ns_t_txt, buf.data(),
                            static_cast<int>(buf.size()));
  if (n < 0) {
    // Read before res_nclose, while the state still holds the error.
    o.code = herrName(state.res_h_errno);
    res_nclose(&state);
    return o;
  }
  res_nclose(&state);
  ns_msg msg;
  if (ns_initparse(buf.data(), n, &msg) != 0) {
    o.code = "PARSE";
    return o;
  }
  o.ok = true;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) break;
    // The answer section can also hold the CNAME records that led to the TXT ones.
    if (ns_rr_type(rr) != ns_t_txt) continue;
    std::string answer;
    const unsigned char* p = ns_rr_rdata(rr);
    const unsigned char* end = p + ns_rr_rdlen(rr);
    // The data is a run of strings, each after its length byte, joined here without a separator: 3
    // "abc" 2 "de" gives "abcde". A length that would run past `end` stops the loop before
    // anything is read there.
    while (p < end && p + 1 + *p <= end) {
      answer.append(reinterpret_cast<const char*>(p + 1), *p);
      p += 1 + *p;
    }
    o.answers.push_back(answer);
  }
  return o;
}

// Any type but "a" is looked up as TXT, the same rule main uses for the C library.
Outcome tool(const std::string& type, const std::string& name) {
  const auto r = type == "a" ? nc::platform::lookupIPv4Addrs(name) : nc::platform::lookupTxt(name);
  Outcome o;
  if (!r) {
    o.code = r.error().text();
    return o;
  }
  o.ok = true;
  o.answers = *r;
  return o;
}

}  // namespace

// A failed lookup still exits with 0, as the failure is told in the JSON; 2 means wrong usage
// only.
int main(int argc, char** argv) {
  if (argc != 4) {
    fmt::print(stderr, "usage: dns_pair glibc|tool a|txt NAME\n");
    return 2;
  }
  const std::string who = argv[1];
  const std::string type = argv[2];
  const std::string name = argv[3];
  // Steady, so a clock adjustment can't distort the time. For glibc TXT lookups the span includes
  // res_ninit and the parsing of the reply.
  const auto start = std::chrono::steady_clock::now();
  const Outcome o =
      who == "tool" ? tool(type, name) : (type == "a" ? glibcA(name) : glibcTxt(name));
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  fmt::print("{{\"ok\":{},\"answers\":{},\"code\":{},\"seconds\":{:.4f}}}\n", o.ok, list(o.answers),
             jsonString(o.code), took.count());
  return 0;
}
