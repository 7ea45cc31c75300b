// The package's front program: the introduction and the master menu.
#pragma once

#include "platform/system.h"

namespace klas {

// The screen the introduction shows first.
inline constexpr char kFirstIntroductionImage[] = "ADVER.001";

// Plays the five introduction screens with their beeps and tone, waits for a
// key and leaves the master menu on the screen, the cursor at row 2, column 2.
void RunIntroduction(System& system);

}  // namespace klas
