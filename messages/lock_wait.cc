/*
 * Keeps the teacher informed during a wait for a file lock. Wait is called again and again with
 * the time waited so far and returns false to give up; Over ends the wait, and `shown_` tells both
 * whether row 25 is covered.
 */
#include "messages/lock_wait.h"

#include <cassert>

namespace klas {
namespace {

constexpr std::chrono::milliseconds kStep{100};
constexpr char kEsc[] = "\x1b";

}  // namespace

std::string LockWaitRow(const std::string& file) {
  std::string row = " Another program holds " + file + ": waiting for it.  Esc: stop waiting";
  assert(row.size() <= static_cast<std::size_t>(kColumns));
  row.resize(static_cast<std::size_t>(kColumns), ' ');
  return row;
}

bool RowLockWaiter::Wait(const std::string& name, std::chrono::milliseconds waited) {
  if (waited < kQuietLockWait) {
    // Sleeps rather than reads, so keys typed in this quiet time are not used up.
    clock_.Sleep(kStep);
    return true;
  }
  if (!shown_) {
    // Saved before the first Locate, which would lose the cursor.
    shown_.emplace(Shown{SavedRow(console_.buffer(), kRows), console_.row(), console_.column(),
                         console_.colour()});
    console_.Locate(kRows, 1);
    console_.SetColour(31, 4);
    console_.Print(LockWaitRow(name), LineEnd::kNo);
    console_.Locate(shown_->cursor_row, shown_->cursor_column);
    SetAttribute(console_, shown_->colour);
    console_.Present();
  }
  // Any other key is passed over: nothing else can be done meanwhile.
  return terminal_.ReadKey(kStep) != kEsc;
}

void RowLockWaiter::Over(const std::string&) {
  if (shown_) {
    shown_->row.Restore(console_.buffer());
    console_.Present();
    shown_.reset();
  }
}

}  // namespace klas
