// "klasdata history": the changes a record file's history keeps, listed.
#pragma once

#include "exchange/record_kind.h"
#include "klasdata/command_line.h"
#include "platform/system.h"
#include "platform/tool_io.h"

namespace klas {

// Lists the changes of the record file `target` that `call` asks for.
// Returns the exit status: 0 when changes are listed; 1 when none is kept or
// none matches; 2 on a failing file or a damaged history.
int RunHistory(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files);

}  // namespace klas
