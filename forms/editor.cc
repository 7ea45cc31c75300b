#include "forms/editor.h"

#include <cassert>
#include <utility>

#include "platform/commands.h"
#include "screens/image.h"

namespace klas {

namespace {

constexpr char kBanner[] = " FORM COMPLETED - PRESS ENTER FOR SAVE MENU ";
constexpr int kBannerColumn = 18;

// What one field's line ended in.
enum class Step { kNext, kBack, kSaveMenu, kMainMenu, kExit };

// Shows `value` at the field in bright white on blue, over `erase` first.
void ShowValue(Console& console, const FormField& field, const std::string& erase,
               const std::string& value) {
  console.Locate(field.row, field.column);
  console.SetColour(15, 1);
  console.Print(erase, LineEnd::kYes);
  console.Locate(field.row, field.column);
  console.Print(value, LineEnd::kYes);
}

// Reads one line on `field` and decides what it means. The comparisons are
// exact and their order matters: an empty line takes the saved copy and is
// then compared like a typed line.
Step EditField(Console& console, const Form& form, const FormField& field, std::string& entry,
               std::string& saved, const FirstLineTyped& typed) {
  // The field and the blanks printed over it lie on its row of the screen.
  assert(field.row >= 1 && field.row <= kRows);
  assert(field.column >= 1 && field.erase_width >= 0 &&
         field.column - 1 + field.erase_width <= kColumns);
  console.SetColour(15, 4);
  console.Locate(field.row, field.column);
  entry = console.LineEntry();
  if (typed) {
    typed();
  }
  if (IsCommand(entry, "S")) {
    entry = saved;
    return Step::kSaveMenu;
  }
  if (entry.empty()) {
    entry = saved;
  }
  if (field.backup == BackUp::kAllowed && IsCommand(entry, "BU")) {
    entry = saved;
    ShowValue(console, field, field.backup_erase, entry);
    return Step::kBack;
  }
  if (IsCommand(entry, "M")) {
    if (form.menu_pause_seconds > 0) {
      console.Pause(form.menu_pause_seconds);
    }
    return Step::kMainMenu;
  }
  if (IsCommand(entry, "Q")) {
    return Step::kExit;
  }
  if (form.single_blank == SingleBlank::kEmptiesField && entry == " ") {
    entry.clear();
  }
  saved = entry;
  ShowValue(console, field, std::string(static_cast<std::size_t>(field.erase_width), ' '), entry);
  return Step::kNext;
}

// One beep and the blinking banner; any key goes on to the save menu.
void Complete(Console& console, const Form& form) {
  console.Beep();
  console.SetColour(31, 4);
  console.Locate(form.banner_row, kBannerColumn);
  console.Print(kBanner, LineEnd::kYes);
  (void)console.WaitKey();  // any key will do; it is not looked at
}

}  // namespace

FormExit EditForm(Console& console, Files& files, const Form& form, std::vector<std::string>& entry,
                  std::vector<std::string>& saved, FormImage image,
                  const FirstLineTyped& first_line_typed) {
  if (image == FormImage::kLoad) {
    LoadImage(files, form.image, console.buffer());
  }
  assert(entry.size() == form.fields.size() && saved.size() == form.fields.size());
  std::size_t k = 0;
  FirstLineTyped typed = first_line_typed;  // told of the first line only
  while (k < form.fields.size()) {
    switch (
        EditField(console, form, form.fields[k], entry[k], saved[k], std::exchange(typed, {}))) {
      case Step::kNext:
        ++k;
        break;
      case Step::kBack:
        assert(k > 0);  // the first field never allows a back-up
        --k;
        break;
      case Step::kSaveMenu:
        return FormExit::kSaveMenu;
      case Step::kMainMenu:
        return FormExit::kMainMenu;
      case Step::kExit:
        return FormExit::kExit;
    }
  }
  Complete(console, form);
  return FormExit::kSaveMenu;
}

}  // namespace klas
