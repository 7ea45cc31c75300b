// The description of an entry form: its fields and its form-level settings.
#pragma once

#include <string>
#include <vector>

namespace klas {

enum class BackUp { kNotAllowed, kAllowed };
enum class SingleBlank { kIsAValue, kEmptiesField };

// One field of a form, counted from 1 in entry order.
struct FormField {
  int row;
  int column;
  int erase_width;           // blanks printed over the field before its value
  std::string backup_erase;  // printed over the field on "BU"
  BackUp backup;
  int record_field;  // the record field that stores the field's value
};

struct Form {
  std::string image;
  int menu_pause_seconds;  // before the main menu on "M"
  SingleBlank single_blank;
  int banner_row;  // the completion banner, from column 18
  std::vector<FormField> fields;
};

}  // namespace klas
