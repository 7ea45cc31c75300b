// The fingerprint an export gives each row: a short text made from the
// record's bytes as they were read, by which an import tells whether the
// record changed since.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace klas {

// The name of the column that holds it, after the fields.
inline constexpr char kFingerprintColumn[] = "Fingerprint";

// "K" and the CRC-32 of `record` in eight hexadecimal digits, "K3A0F19C2":
// a text a spreadsheet keeps as it is, since it starts with a letter (so it
// is no number, date or formula) and holds nothing else that it re-types.
// A checksum catches a record changed by a program or another import; it
// guards against mistakes, not against someone who means to forge one.
std::string Fingerprint(std::span<const std::uint8_t> record);

// The fingerprint a cell holds, as Fingerprint writes it (blanks around it
// and small letters allowed, since a spreadsheet may put them in); none for
// any other text.
std::optional<std::string> FingerprintIn(std::string_view cell);

}  // namespace klas
