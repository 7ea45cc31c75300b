// What makes a record program what it is: its images, its record, its form,
// its display and its printed page. The engine runs any program so described.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "forms/form.h"
#include "store/record.h"
#include "store/record_store.h"

namespace klas {

// Where a record field is shown on the display of a found record. Item n
// belongs to form field n.
struct DisplayItem {
  int record_field;
  int row;
  int column;
};

// The printed page of a record, line by line, without line ends.
using PageOf = std::function<std::vector<std::string>(const RecordBuffer&)>;

// The files a record program reads and writes, all in the current folder.
struct ProgramFiles {
  std::string menu_image;          // the main menu
  std::string instructions_image;  // after main menu key "2"
  std::string save_menu_image;
  std::string prompt_image;  // behind the name prompt
  std::string display_image;
  std::string scratch_file;  // holds the last looked-up name
  std::string record_file;
  std::string undo_file;     // the old bytes of a record while a change is written
  std::string history_file;  // every change stored, with who made it and when
  std::string program_name;  // as the history names the program
};

struct RecordProgram {
  RecordProgram(ProgramFiles program_files, RecordLayout record_layout, Form entry_form,
                PageOf page_of);

  ProgramFiles files;
  RecordLayout layout;  // the name is field 1; its width is the name width
  Form form;
  std::vector<DisplayItem> display;
  PageOf page;

  int name_width() const { return layout.width(1); }
  RecordFiles record_files() const {
    return {files.record_file, files.undo_file, layout.length(), files.history_file,
            files.program_name};
  }
};

// The display that shows each record field where its form field is typed:
// item n at the row and column of form field n.
inline std::vector<DisplayItem> DisplayOf(const Form& form) {
  std::vector<DisplayItem> items;
  for (const FormField& field : form.fields) {
    items.push_back({field.record_field, field.row, field.column});
  }
  return items;
}

// Where the name prompt reads the name; the no-such-name message covers it.
inline constexpr int kPromptRow = 12;
inline constexpr int kPromptColumn = 29;
inline constexpr char kNoSuchName[] = "      NO SUCH NAME!    ";

inline RecordProgram::RecordProgram(ProgramFiles program_files, RecordLayout record_layout,
                                    Form entry_form, PageOf page_of)
    : files(std::move(program_files)),
      layout(std::move(record_layout)),
      form(std::move(entry_form)),
      display(DisplayOf(form)),
      page(std::move(page_of)) {}

}  // namespace klas
