// DNS queries and replies on the wire (RFC 1035 section 4), read with bounds checks only: a
// reply is outside input.

#include "core/dns_message.h"

#include <arpa/inet.h>
#include <resolv.h>
#include <strings.h>

#include <array>

#include "core/dns_rules.h"

namespace nc::dns {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kTypeOpt = 41;

std::uint16_t get16(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

// The name at `at` of `m`, compression pointers followed, as text; the bytes it takes at `at`
// go to `used`. Uses the C library's own expansion, which bounds every pointer and label.
std::optional<std::string> nameAt(std::span<const std::uint8_t> m, std::size_t at,
                                  std::size_t& used) {
  std::array<char, NS_MAXDNAME> text{};
  const int n = ::dn_expand(m.data(), m.data() + m.size(), m.data() + at, text.data(),
                            static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  used = static_cast<std::size_t>(n);
  return std::string(text.data());
}

bool sameName(const std::string& a, const std::string& b) {
  return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// One resource record of the answer section, with its data still in the message.
struct Record {
  std::string owner;
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
  std::size_t data = 0;  // offset of the record data
  std::uint16_t length = 0;
};

// Walks a reply's answer section; stops at the first record that cannot be read.
class AnswerWalk {
 public:
  explicit AnswerWalk(std::span<const std::uint8_t> m) : m_(m) {
    const auto h = readHeader(m);
    if (!h) return;
    left_ = h->answers;
    std::size_t at = kHeaderSize;
    for (std::uint16_t q = 0; q < h->questions; ++q) {
      std::size_t used = 0;
      if (!nameAt(m, at, used) || at + used + 4 > m.size()) {
        left_ = 0;
        return;
      }
      at += used + 4;
      if (q == 0) {
        std::size_t unused = 0;
        question_ = *nameAt(m, kHeaderSize, unused);
      }
    }
    at_ = at;
  }

  const std::string& question() const { return question_; }
  // Whether the walk stopped at a record it could not read.
  bool broken() const { return broken_; }

  std::optional<Record> next() {
    if (left_ == 0) return std::nullopt;
    --left_;
    std::size_t used = 0;
    auto owner = nameAt(m_, at_, used);
    if (!owner || at_ + used + 10 > m_.size()) return stop();
    Record r;
    r.owner = std::move(*owner);
    const std::size_t fixed = at_ + used;
    r.type = get16(m_, fixed);
    r.klass = get16(m_, fixed + 2);
    r.length = get16(m_, fixed + 8);
    r.data = fixed + 10;
    if (r.data + r.length > m_.size()) return stop();
    at_ = r.data + r.length;
    return r;
  }

 private:
  std::optional<Record> stop() {
    left_ = 0;
    broken_ = true;
    return std::nullopt;
  }

  std::span<const std::uint8_t> m_;
  std::size_t at_ = kHeaderSize;
  std::uint16_t left_ = 0;
  bool broken_ = false;
  std::string question_;
};

}  // namespace

Expected<Bytes> buildQuery(std::string_view name, std::uint16_t type, std::uint16_t id,
                           const QueryOptions& options) {
  const std::string text(name);
  std::array<std::uint8_t, NS_MAXCDNAME> wire{};
  // dn_comp reads the text form with its escapes, as the C library's query builder does.
  const int n = text.empty() ? -1
                             : ::dn_comp(text.c_str(), wire.data(), static_cast<int>(wire.size()),
                                         nullptr, nullptr);
  if (n <= 0) return fail("name cannot be put in a query");
  Bytes out;
  out.reserve(kHeaderSize + static_cast<std::size_t>(n) + 4 + 11);
  put16(out, id);
  out.push_back(0x01);                           // RD
  out.push_back(options.trustAd ? 0x20 : 0x00);  // AD
  put16(out, 1);                                 // QDCOUNT
  put16(out, 0);
  put16(out, 0);
  put16(out, options.edns0 ? 1 : 0);  // ARCOUNT
  out.insert(out.end(), wire.begin(), wire.begin() + n);
  put16(out, type);
  put16(out, kClassIn);
  if (options.edns0) {
    // RFC 6891: the root name, type OPT, the payload size in the class, no flags, no options.
    out.push_back(0);
    put16(out, kTypeOpt);
    put16(out, kEdnsPayload);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
  }
  return out;
}

std::optional<Header> readHeader(std::span<const std::uint8_t> m) {
  if (m.size() < kHeaderSize) return std::nullopt;
  Header h;
  h.id = get16(m, 0);
  h.authoritative = (m[2] & 0x04) != 0;
  h.truncated = (m[2] & 0x02) != 0;
  h.recursionAvailable = (m[3] & 0x80) != 0;
  h.rcode = m[3] & 0x0f;
  h.questions = get16(m, 4);
  h.answers = get16(m, 6);
  h.additional = get16(m, 10);
  return h;
}

bool answersQuery(std::span<const std::uint8_t> query, std::span<const std::uint8_t> reply) {
  const auto q = readHeader(query);
  const auto r = readHeader(reply);
  if (!q || !r || q->id != r->id || q->questions != r->questions) return false;
  std::size_t qat = kHeaderSize;
  for (std::uint16_t i = 0; i < q->questions; ++i) {
    std::size_t used = 0;
    const auto qname = nameAt(query, qat, used);
    if (!qname || qat + used + 4 > query.size()) return false;
    const std::uint16_t qtype = get16(query, qat + used);
    const std::uint16_t qclass = get16(query, qat + used + 2);
    qat += used + 4;
    // The question must be among the reply's questions. A reply whose question section cannot
    // be read is taken as the C library takes it: as belonging to the query.
    bool found = false;
    std::size_t rat = kHeaderSize;
    for (std::uint16_t j = 0; j < r->questions && !found; ++j) {
      std::size_t rused = 0;
      const auto rname = nameAt(reply, rat, rused);
      if (!rname || rat + rused + 4 > reply.size()) return true;
      found = get16(reply, rat + rused) == qtype && get16(reply, rat + rused + 2) == qclass &&
              sameName(*rname, *qname);
      rat += rused + 4;
    }
    if (!found) return false;
  }
  return true;
}

std::vector<std::string> addressRecords(std::span<const std::uint8_t> reply) {
  std::vector<std::string> out;
  AnswerWalk walk(reply);
  std::string expected = walk.question();
  while (auto r = walk.next()) {
    if (r->klass != kClassIn) continue;
    if (r->type == kTypeCname) {
      std::size_t used = 0;
      auto target = nameAt(reply, r->data, used);
      if (!target) break;
      expected = std::move(*target);
      continue;
    }
    if (r->type != kTypeA || !sameName(r->owner, expected)) continue;
    if (r->length != 4) break;  // a record of the wrong length ends the walk
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, reply.data() + r->data, text.data(), text.size());
    out.emplace_back(text.data());
  }
  return out;
}

std::vector<std::string> txtRecords(std::span<const std::uint8_t> reply) {
  return txtAnswers(reply).records;
}

TxtAnswers txtAnswers(std::span<const std::uint8_t> reply) {
  std::vector<TxtString> strings;
  AnswerWalk walk(reply);
  bool malformed = false;
  while (auto r = walk.next()) {
    if (r->klass != kClassIn || r->type != kTypeTxt) continue;
    std::vector<TxtString> record;
    std::size_t at = r->data;
    const std::size_t end = r->data + r->length;
    bool whole = true;
    while (at < end) {
      const std::size_t len = reply[at];
      if (at + 1 + len > end) {
        whole = false;
        break;
      }
      record.push_back(
          {record.empty(),
           std::string_view(reinterpret_cast<const char*>(reply.data() + at + 1), len)});
      at += 1 + len;
    }
    if (!whole) {
      malformed = true;
      break;  // a record that cannot be read ends the walk
    }
    // A record of no strings at all is still one (empty) answer.
    if (record.empty()) record.push_back({true, std::string_view()});
    strings.insert(strings.end(), record.begin(), record.end());
  }
  return {joinTxtStrings(strings), malformed || walk.broken()};
}

}  // namespace nc::dns
