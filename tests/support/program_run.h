// Runs a record program on a scripted rig until it leaves or its script
// ends.
#pragma once

#include "engine/run.h"
#include "session/program.h"
#include "tests/support/fake_system.h"

namespace klas::testing {

enum class Ended { kByExitRoutine, kScriptRanOut };

inline Ended RunProgram(Rig& rig, const RecordProgram& program) {
  try {
    RunRecordProgram(rig.system, program);
    return Ended::kByExitRoutine;
  } catch (const ScriptEnded&) {
    return Ended::kScriptRanOut;
  }
}

// The bytes of record `number` of a file held by the fake files.
inline std::string RecordOf(FakeFiles& files, const std::string& name, int length, int number) {
  const auto& data = files[name];
  const std::size_t start = static_cast<std::size_t>(length) * static_cast<std::size_t>(number - 1);
  if (data.size() < start + static_cast<std::size_t>(length)) {
    return {};
  }
  return std::string(data.begin() + static_cast<std::ptrdiff_t>(start),
                     data.begin() + static_cast<std::ptrdiff_t>(start) + length);
}

}  // namespace klas::testing
