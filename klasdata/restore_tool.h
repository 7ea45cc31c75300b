// "klasdata restore": a record brought back to an earlier version that its
// history keeps.
#pragma once

#include <optional>
#include <string_view>

#include "exchange/record_kind.h"
#include "klasdata/command_line.h"
#include "platform/system.h"
#include "platform/tool_io.h"

namespace klas {

// Stores the version of a record that `call` names, its text shown in the
// code page `code_page_for_this_run` names (KLAS_CODE_PAGE's value), else in
// the folder's. Returns the exit
// status: 0 when it is stored (or held already); 1 when it is refused or
// the history keeps no such version; 2 on a failing file or a damaged
// history.
int RunRestore(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
               std::optional<std::string_view> code_page_for_this_run);

}  // namespace klas
