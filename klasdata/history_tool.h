// "klasdata history": the changes a record file's history keeps, listed.
#pragma once

#include <optional>
#include <string_view>

#include "exchange/record_kind.h"
#include "klasdata/command_line.h"
#include "platform/system.h"
#include "platform/tool_io.h"

namespace klas {

// Lists the changes of the record file `target` that `call` asks for, its
// records' text read in the code page `code_page_for_this_run` names
// (KLAS_CODE_PAGE's value), else in the folder's. Returns the exit status: 0 when changes are
// listed; 1 when none is kept or none matches; 2 on a failing file or a damaged history.
int RunHistory(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
               std::optional<std::string_view> code_page_for_this_run);

}  // namespace klas
