// Text converted by the C library's iconv, which the tests hold the code
// pages' tables against.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>

namespace klas {

// `input` converted by iconv from `from` to `to`; none where iconv refuses.
inline std::optional<std::string> Converted(const char* from, const char* to,
                                            const std::string& input) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv cannot convert from " << from << " to " << to;
    return std::nullopt;
  }
  std::string in = input;
  std::string out(input.size() * 8 + 8, '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  const std::size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || in_left != 0) {
    return std::nullopt;
  }
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace klas
