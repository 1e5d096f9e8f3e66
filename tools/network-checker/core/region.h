// The region decision: the TXT answers of the region name to the service set they select.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "errors/error.h"

namespace nc {

// The single TXT answer that selects each service set, compared byte for byte: the sets'
// answers as cmake/BuildSettings.cmake declares them (nc_service_set), in the same order.
struct RegionAnswer {
  std::string_view answer;
  // The name of the service set it selects: "global", "china".
  std::string_view set;
};
inline constexpr auto kRegionAnswers = [] {
  std::array<RegionAnswer, build::serviceSets.size()> answers{};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    answers[i] = {.answer = build::serviceSets[i].answer, .set = build::serviceSets[i].name};
  }
  return answers;
}();

// All answers concatenated in the order received, nothing between them, every outside byte
// escaped: the text of the "Answers:" line.
std::string answersText(const std::vector<std::string>& answers);

// The service set of the single answer by kRegionAnswers ("global" for "eur", "china" for
// "chn"); anything else is an error that quotes the answer (escaped) or gives the count.
[[nodiscard]] Expected<std::string> regionFromAnswers(const std::vector<std::string>& answers);

}  // namespace nc
