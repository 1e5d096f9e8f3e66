// The latest representable instant, the day-count pattern, the generator's seeding.

#include "sink/misc.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <random>

namespace sink {

namespace {

// This and the pattern below hold default values until initMisc() runs; neither is guarded by a
// lock, so that must happen before threads read them.
Instant timeMax;
std::regex days;

// The mutex covers the engine and the recorded seed together, so the two cannot be seen out of
// step.
struct Generator {
  std::mutex mutex;
  std::mt19937_64 engine;
  std::int64_t seed = 0;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
Generator& generator() {
  static Generator g;
  return g;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 if there is none
// (stray continuation bytes, overlong forms, surrogates, code points past U+10FFFF).
std::size_t utf8SequenceLength(std::string_view s) {
  // Plain char may be signed, so bytes are converted before range comparisons. Byte 0 is read at
  // once: the caller must pass a non-empty view.
  const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // The limits narrow the second byte alone: after 0xE0 anything below 0xA0 would be overlong,
    // and after 0xED anything above 0x9F would be a surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    // Likewise, 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4 at most 0x8F to stay
    // within U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below, which would otherwise run past a sequence cut short.
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

const Instant& TimeMaxValue() { return timeMax; }

const std::regex& daysRegex() { return days; }

void initMisc() {
  // (2^63 - 1) seconds after 0001-01-01 less the 62135596800 seconds from there to 1970.
  timeMax = Instant{9223371974719179007, 999999999, "Local"};
  days = std::regex("[0-9]+d");
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  // The step is left to the body, since a well-formed sequence advances by its whole length and
  // everything else by one byte.
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8SequenceLength(text.substr(i));
      if (n > 0) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out += fmt::format("\\x{:02x}", c);
        // Skips only the offending byte, so the one after it gets its own chance to start a
        // sequence.
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

void seedRandom(std::int64_t seed) {
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  // The conversion wraps a negative seed modulo 2^64; the signed value is what randomSeed()
  // reports.
  g.engine.seed(static_cast<std::uint64_t>(seed));
  g.seed = seed;
}

std::uint64_t randomUint64() {
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  // Drawing advances the engine's state, so even this call needs the lock.
  return g.engine();
}

std::int64_t randomSeed() {
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  return g.seed;
}

void seedRandomFromClock() {
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // seedRandom takes the mutex itself; holding it here as well would lock a non-recursive mutex
  // twice.
  seedRandom(static_cast<std::int64_t>(now.time_since_epoch().count()));
}

}  // namespace sink
