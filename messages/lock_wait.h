// What the teacher is told while another program holds the record file's
// lock: after about a second, a word on row 25, and Esc to stop waiting.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "messages/saved_row.h"
#include "platform/console.h"
#include "platform/system.h"

namespace klas {

// How long a wait for the lock goes untold: a store of a colleague's takes
// far less.
inline constexpr std::chrono::milliseconds kQuietLockWait{1000};

// The row-25 text while the program waits for the lock of `file`.
std::string LockWaitRow(const std::string& file);

// Waits for a lock held elsewhere a tenth of a second at a time; once the
// wait passes kQuietLockWait, row 25 says so and Esc gives up. Row 25, the
// cursor and the colour are put back when the wait is over; any key but Esc
// typed meanwhile is passed over.
class RowLockWaiter final : public LockWaiter {
 public:
  RowLockWaiter(Console& console, Terminal& terminal, Clock& clock)
      : console_(console), terminal_(terminal), clock_(clock) {}

  bool Wait(const std::string& name, std::chrono::milliseconds waited) override;
  void Over(const std::string& name) override;

 private:
  struct Shown {
    SavedRow row;
    int cursor_row, cursor_column;
    std::uint8_t colour;
  };

  Console& console_;
  Terminal& terminal_;
  Clock& clock_;
  std::optional<Shown> shown_;
};

}  // namespace klas
