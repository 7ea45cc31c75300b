// The names of files written under a fresh name of their own and renamed onto
// the name they are to have once they are whole: an undo file, an export, a
// report. A kill between the two leaves the fresh one behind; its name alone
// tells what it was for, so that the store can sweep its own away and a check
// can name any other.
//
// A fresh name is the file's name between a dot and a tag of eight hex
// digits, ending in ".part": ".ASSIGN.UND.1a2b3c4d.part". Older versions
// made an undo file's fresh name as the name, a dot and six hex digits
// ("ASSIGN.UND.1a2b3c"); those are recognised too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace klas {

// The fresh name for `name` with `tag`.
std::string FreshName(std::string_view name, std::uint32_t tag);

// The name that `candidate` is a fresh name for, or none when it is no fresh
// name.
std::optional<std::string> FreshNameTarget(std::string_view candidate);

}  // namespace klas
