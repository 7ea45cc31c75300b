// The form field editor: walks a form's fields by line entry, with the
// command words that can be typed instead of a value.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "forms/form.h"
#include "platform/console.h"
#include "platform/system.h"

namespace klas {

// Where the form was left for.
enum class FormExit { kSaveMenu, kMainMenu, kExit };

// Whether the form's own image is loaded before its first field.
enum class FormImage { kLoad, kOverScreen };

// Called once, when the form's first line has been typed and before it is
// looked at: what was put over the form for the teacher to read until then
// can go.
using FirstLineTyped = std::function<void()>;

// Runs `form` from its first field over `entry` and `saved` (one value each
// per field) until it is left: by "S", by the completion banner, by "M" or
// by "Q".
FormExit EditForm(Console& console, Files& files, const Form& form, std::vector<std::string>& entry,
                  std::vector<std::string>& saved, FormImage image,
                  const FirstLineTyped& first_line_typed = {});

}  // namespace klas
