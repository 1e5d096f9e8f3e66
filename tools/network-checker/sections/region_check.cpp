// REGION CHECK: one TXT lookup and the region it selects.

#include "build_config.h"
#include "core/region.h"
#include "report.h"
#include "sections/sections.h"

namespace nc {

Expected<Region> regionCheck(const Net& net) {
  p("REGION CHECK");
  auto answers = net.lookupTxt(build::regionTxtName);
  // The caller prints the resolver's error as it is; this section adds nothing to it.
  if (!answers) return std::unexpected(answers.error());
  p("  Answers: {}", answersText(*answers));
  return regionFromAnswers(*answers);
}

}  // namespace nc
