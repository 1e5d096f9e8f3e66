// The region decision: the TXT answers of the region name to a region code.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace nc {

// The two region codes: the global service set and the China service set.
inline constexpr std::string_view kGlobalRegion = "row.europe";
inline constexpr std::string_view kChinaRegion = "chn.north";

// The single TXT answer that selects each region, compared byte for byte.
struct RegionAnswer {
  std::string_view answer;
  std::string_view region;
};
inline constexpr std::array kRegionAnswers = {
    RegionAnswer{.answer = "chn", .region = kChinaRegion},
    RegionAnswer{.answer = "eur", .region = kGlobalRegion},
};

// All answers concatenated in the order received, nothing between them, every outside byte
// escaped: the text of the "Answers:" line.
std::string answersText(const std::vector<std::string>& answers);

// The region of the single answer by kRegionAnswers ("chn.north" for "chn", "row.europe" for
// "eur"); anything else is an error that quotes the answer (escaped) or gives the count.
[[nodiscard]] Expected<std::string> regionFromAnswers(const std::vector<std::string>& answers);

}  // namespace nc
