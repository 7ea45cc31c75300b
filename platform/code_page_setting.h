// Which code page the folder's records are kept in: the setting "code page"
// of the folder's KLAS.CFG ("code page = 865"), or KLAS_CODE_PAGE for one
// run, which wins; 437 where neither names one. It changes how the records'
// bytes are read as letters, never a byte of a record.
#pragma once

#include <optional>
#include <string_view>

#include "platform/folder_settings.h"
#include "platform/status.h"
#include "platform/system.h"
#include "text/code_page.h"

namespace klas {

inline constexpr char kCodePageSetting[] = "code page";
inline constexpr char kCodePageVariable[] = "KLAS_CODE_PAGE";

// The code page `for_this_run` names (KLAS_CODE_PAGE's value, none where it
// is unset; set empty, it names none either), else the one `settings` name, else 437. A number KLAS
// does not know is refused, the message naming where it was set and the code pages there are.
Result<const CodePage*> ChosenCodePage(const FolderSettings& settings,
                                       std::optional<std::string_view> for_this_run);

// The same for the current folder of `files`, its KLAS.CFG read only when
// KLAS_CODE_PAGE (`for_this_run`) does not decide. A KLAS.CFG that cannot be
// read is refused, the message naming it: records read in a code page the
// school did not mean would show wrong letters without a word.
Result<const CodePage*> FolderCodePage(Files& files, std::optional<std::string_view> for_this_run);

}  // namespace klas
