// "klasdata find": the students of a record file found by a part of the
// name, by class, lesson, grade or score, as a table or as CSV.
#pragma once

#include <optional>
#include <string_view>

#include "exchange/record_kind.h"
#include "klasdata/command_line.h"
#include "platform/system.h"
#include "platform/tool_io.h"

namespace klas {

// Runs the find `call` asks for, of the record file `target`, its records'
// text read in the code page `code_page_for_this_run` names (KLAS_CODE_PAGE's
// value), else in the folder's. Returns the
// exit status: 0 when something was found; 1 when nothing was; 2 on a usage
// error or a failing file.
int RunFind(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
            std::optional<std::string_view> code_page_for_this_run);

}  // namespace klas
