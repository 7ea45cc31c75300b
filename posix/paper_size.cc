#include "posix/paper_size.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace klas {
namespace {

// The first word of the file that is not in a comment; empty when none.
std::string FirstName(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) {
      continue;
    }
    std::string name = line.substr(start, line.find_first_of(" \t\r", start) - start);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
  }
  return {};
}

// The paper of the user's LC_PAPER, by its size in millimetres.
std::string LocalePaper() {
  locale_t paper = ::newlocale(LC_PAPER_MASK, "", static_cast<locale_t>(0));
  if (paper == static_cast<locale_t>(0)) {
    return {};
  }
  // glibc gives the measures as numbers in the place of the string.
  const auto height = reinterpret_cast<std::intptr_t>(::nl_langinfo_l(_NL_PAPER_HEIGHT, paper));
  const auto width = reinterpret_cast<std::intptr_t>(::nl_langinfo_l(_NL_PAPER_WIDTH, paper));
  ::freelocale(paper);
  if (width == 216 && height == 279) {
    return "letter";
  }
  if (width == 210 && height == 297) {
    return "a4";
  }
  return {};
}

}  // namespace

std::string SystemPaperName(const std::string& papersize_file) {
  if (const char* given = std::getenv("PAPERSIZE"); given != nullptr && *given != '\0') {
    std::string name = given;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
  }
  if (std::string name = FirstName(papersize_file); !name.empty()) {
    return name;
  }
  if (std::string name = LocalePaper(); !name.empty()) {
    return name;
  }
  return "a4";
}

}  // namespace klas
