// A failure that compares the outcomes of imports names them ("kRefused"),
// not their bytes. Every test that compares outcomes includes it.
#pragma once

#include <ostream>

#include "exchange/import.h"

namespace klas {

inline void PrintTo(Imported::Outcome outcome, std::ostream* os) {
  switch (outcome) {
    case Imported::Outcome::kStored:
      *os << "kStored";
      return;
    case Imported::Outcome::kRefused:
      *os << "kRefused";
      return;
    case Imported::Outcome::kFailed:
      *os << "kFailed";
      return;
  }
  *os << "Outcome " << static_cast<int>(outcome);
}

}  // namespace klas
