// The test-record program: its record, form, display and printed page.
#pragma once

#include "session/program.h"

namespace klas {

const RecordProgram& TestProgram();

// The record fields of a test record, numbered from 1.
namespace test_fields {
enum : int {
  kName = 1,
  kDate,
  kGrade,
  kClass,
  kSubject,
  kDetail,
  kWritten,  // the four kinds of test, each marked by a single X
  kVerbal,
  kWorksheet,
  kHandsOn,
  kScore,
  kAttentiveness,  // the seven behavioural grades
  kManners,
  kPreparedness,
  kImprovement,
  kPartake,
  kNeatness,
  kAttitude,
  kComments,
};
}  // namespace test_fields

}  // namespace klas
