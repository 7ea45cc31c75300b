// A zip archive of named parts made in memory with libzip, for the tests
// and the fuzz target that read workbooks.
#pragma once

#include <zip.h>

#include <optional>
#include <string>

namespace klas::testing {

// How the parts are put into the archive: packed, as a spreadsheet does, or
// stored as they are, so that a fuzzer's changes to them reach the reader.
enum class Packing { kDeflated, kStored };

// The archive of `parts` (pairs of a name and its text, in order); none
// where libzip fails.
template <typename Parts>
std::optional<std::string> ZipOf(const Parts& parts, Packing packing) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(memory);
  zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
  bool made = archive != nullptr;
  for (const auto& [name, text] : parts) {
    if (!made) {
      break;
    }
    zip_source_t* part = zip_source_buffer(archive, text.data(), text.size(), 0);
    const zip_int64_t added = zip_file_add(archive, name.c_str(), part, ZIP_FL_OVERWRITE);
    made = added >= 0;
    if (made && packing == Packing::kStored) {
      made =
          zip_set_file_compression(archive, static_cast<zip_uint64_t>(added), ZIP_CM_STORE, 0) == 0;
    }
  }
  made = archive != nullptr && zip_close(archive) == 0 && made;
  std::optional<std::string> bytes;
  zip_stat_t stat;
  if (made && zip_source_stat(memory, &stat) == 0 && zip_source_open(memory) == 0) {
    bytes.emplace(stat.size, '\0');
    if (zip_source_read(memory, bytes->data(), bytes->size()) !=
        static_cast<zip_int64_t>(bytes->size())) {
      bytes.reset();
    }
    zip_source_close(memory);
  }
  zip_source_free(memory);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace klas::testing
