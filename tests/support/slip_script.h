// Recognition scripts for the scripted recogniser (--recognition-script).
#pragma once

#include <string>

namespace qb::test {

// `passes` passes that each hear the same slip, so the slip is heard whichever
// pass commits.
inline std::string slip_script(int passes) {
  const std::string pass = R"(["Oh shit, it is cold."])";
  std::string script = "[" + pass;
  for (int i = 1; i < passes; ++i) script += "," + pass;
  return script + "]";
}

}  // namespace qb::test
