// How the newest batch of a record file's history ended, for the tests that
// hold a store's outcome against what the history says of it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "store/history.h"
#include "store/record_files.h"
#include "tests/support/fake_system.h"

namespace klas::testing {

// "stored", "undone", "open", or "none" where the history holds no batch or
// there is no history.
inline std::string NewestBatchEnd(FakeFiles& files, const RecordFiles& names) {
  if (!files.exists(names.history)) {
    return "none";
  }
  auto log = files.Open(names.history, kHistoryBlock);
  EXPECT_TRUE(log.ok());
  if (!log.ok()) {
    return "";
  }
  auto reader = HistoryReader::Open(*log.value(), names.record_length);
  EXPECT_TRUE(reader.ok()) << reader.status().message();
  if (!reader.ok()) {
    return "";
  }
  auto batch = reader.value().Previous();
  EXPECT_TRUE(batch.ok()) << batch.status().message();
  if (!batch.ok() || !batch.value()) {
    return "none";
  }
  switch (batch.value()->end) {
    case HistoryBatch::End::kStored:
      return "stored";
    case HistoryBatch::End::kUndone:
      return "undone";
    case HistoryBatch::End::kOpen:
      return "open";
  }
  return "";
}

}  // namespace klas::testing
