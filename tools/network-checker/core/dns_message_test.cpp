// The resolver's wire forms: the query the C library would send, which replies belong to it,
// and what is taken from them.

#include "core/dns_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nc::dns {
namespace {

using Names = std::vector<std::string>;

// `to` followed by `more` (byte by byte: g++ 12's -O2 sees a bound that is not there in
// vector::insert of a small initializer).
void append(Bytes& to, const Bytes& more) {
  for (const std::uint8_t b : more) to.push_back(b);
}

// A reply to `query` with the header bytes 2-3 `flags` and the answer records `answers`
// (already in wire form, owners as compression pointers or names).
Bytes replyTo(const Bytes& query, std::uint16_t flags, std::uint16_t count, const Bytes& answers) {
  Bytes r(query.begin(), query.end());
  r.resize(query.size() - (query[11] == 1 ? 11 : 0));  // without the OPT record
  r[2] = static_cast<std::uint8_t>(flags >> 8);
  r[3] = static_cast<std::uint8_t>(flags & 0xff);
  r[6] = 0;
  r[7] = static_cast<std::uint8_t>(count);
  r[10] = 0;
  r[11] = 0;
  append(r, answers);
  return r;
}

// An answer record owned by the question's name (pointer to offset 12).
Bytes record(std::uint16_t type, const Bytes& rdata) {
  Bytes b{0xc0,
          0x0c,
          static_cast<std::uint8_t>(type >> 8),
          static_cast<std::uint8_t>(type),
          0,
          1,
          0,
          0,
          0,
          60,
          0,
          static_cast<std::uint8_t>(rdata.size())};
  append(b, rdata);
  return b;
}

TEST(DnsQuery, AsTheCLibraryBuildsIt) {
  const auto plain = buildQuery("api.example", kTypeA, 0x1234, {});
  ASSERT_TRUE(plain.has_value());
  const Bytes want{0x12, 0x34, 0x01, 0x00, 0,   1,   0,   0,   0,   0, 0, 0, 3, 'a', 'p',
                   'i',  7,    'e',  'x',  'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0, 1};
  EXPECT_EQ(*plain, want);
  // edns0: an OPT record advertising 1200 bytes; trust-ad: the AD bit.
  const auto edns = buildQuery("api.example.", kTypeTxt, 1, {true, true});
  ASSERT_TRUE(edns.has_value());
  EXPECT_EQ((*edns)[3], 0x20);
  EXPECT_EQ((*edns)[11], 1);
  const Bytes opt{0, 0, 41, 0x04, 0xb0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(edns->end() - 11, edns->end()), opt);
  EXPECT_FALSE(buildQuery("", kTypeA, 1, {}).has_value());
  EXPECT_FALSE(buildQuery(std::string(64, 'a') + ".example", kTypeA, 1, {}).has_value());
}

TEST(DnsReply, BelongsToTheQueryByIdAndQuestion) {
  const auto q = *buildQuery("api.example", kTypeA, 0x1234, {});
  auto r = replyTo(q, 0x8180, 0, {});
  EXPECT_TRUE(answersQuery(q, r));
  r[12 + 1] = 'A';  // the name in another case is the same name
  EXPECT_TRUE(answersQuery(q, r));
  auto otherId = r;
  otherId[1] = 0x35;
  EXPECT_FALSE(answersQuery(q, otherId));
  auto otherType = r;
  otherType[otherType.size() - 3] = kTypeTxt;
  EXPECT_FALSE(answersQuery(q, otherType));
  EXPECT_FALSE(answersQuery(q, Bytes(r.begin(), r.begin() + 11)));
  const auto h = readHeader(replyTo(q, 0x8583, 0, {}));
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->rcode, kNxDomain);
  EXPECT_TRUE(h->authoritative);
  EXPECT_TRUE(h->recursionAvailable);
}

TEST(DnsReply, AddressesFollowTheCnameChainInAnswerOrder) {
  const auto q = *buildQuery("api.example", kTypeA, 7, {});
  // api.example CNAME edge (a name written out), edge A 192.0.2.5, a stray A of
  // api.example (not the name reached), edge A 192.0.2.6.
  Bytes edgeName{4, 'e', 'd', 'g', 'e', 0};
  Bytes answers = record(kTypeCname, edgeName);
  const auto edgeA = [&](Bytes addr) {
    Bytes b = edgeName;
    const Bytes fixed{0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
    append(b, fixed);
    append(b, addr);
    return b;
  };
  const auto a1 = edgeA({192, 0, 2, 5});
  const auto stray = record(kTypeA, {192, 0, 2, 99});
  const auto a2 = edgeA({192, 0, 2, 6});
  append(answers, a1);
  append(answers, stray);
  append(answers, a2);
  EXPECT_EQ(addressRecords(replyTo(q, 0x8180, 4, answers)), (Names{"192.0.2.5", "192.0.2.6"}));
  // A record of the wrong length ends the walk; a reply cut short gives what came before.
  auto bad = record(kTypeA, {192, 0, 2, 1});
  const auto wrongLength = record(kTypeA, {1, 2, 3});
  append(bad, wrongLength);
  const auto more = record(kTypeA, {192, 0, 2, 2});
  append(bad, more);
  EXPECT_EQ(addressRecords(replyTo(q, 0x8180, 3, bad)), Names{"192.0.2.1"});
  auto cut = replyTo(q, 0x8180, 2, record(kTypeA, {192, 0, 2, 1}));
  EXPECT_EQ(addressRecords(cut), Names{"192.0.2.1"});
}

TEST(DnsReply, TxtAnswersJoinTheStringsOfEachRecord) {
  const auto q = *buildQuery("region.example", kTypeTxt, 9, {});
  Bytes answers = record(kTypeTxt, {1, 'e', 2, 'u', 'r'});
  const auto chn = record(kTypeTxt, {3, 'c', 'h', 'n'});
  const auto nul = record(kTypeTxt, {3, 'a', 0, 'b'});
  const auto empty = record(kTypeTxt, {});
  for (const auto* r : {&chn, &nul, &empty}) append(answers, *r);
  EXPECT_EQ(txtRecords(replyTo(q, 0x8180, 4, answers)),
            (Names{"eur", "chn", std::string("a\0b", 3), ""}));
  // A string longer than its record ends the walk.
  Bytes broken = record(kTypeTxt, {3, 'c', 'h', 'n'});
  const auto overlong = record(kTypeTxt, {9, 'x'});
  append(broken, overlong);
  EXPECT_EQ(txtRecords(replyTo(q, 0x8180, 2, broken)), Names{"chn"});
  // An answer that stops at a record it cannot read is malformed, whatever came before; one
  // without TXT records is only empty.
  EXPECT_TRUE(txtAnswers(replyTo(q, 0x8180, 2, broken)).malformed);
  EXPECT_TRUE(txtAnswers(replyTo(q, 0x8180, 1, overlong)).malformed);
  EXPECT_TRUE(txtAnswers(replyTo(q, 0x8180, 2, chn)).malformed);  // a second record never came
  EXPECT_FALSE(txtAnswers(replyTo(q, 0x8180, 1, chn)).malformed);
  EXPECT_FALSE(txtAnswers(replyTo(q, 0x8180, 1, record(kTypeA, {192, 0, 2, 1}))).malformed);
}

}  // namespace
}  // namespace nc::dns
