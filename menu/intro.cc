#include "menu/intro.h"

#include "platform/console.h"
#include "screens/image.h"

namespace klas {

void RunIntroduction(System& system) {
  Console console(system.terminal, system.clock, *system.code_page);
  console.ClearScreen();
  console.SetKeyboardFlags(kCapsLock);  // Caps Lock on, every other flag off
  // Nothing but a beep stands between one screen and the next.
  for (const char* image : {kFirstIntroductionImage, "ADVER.002", "ADVER.003", "ADVER.004"}) {
    LoadImage(system.files, image, console.buffer());
    console.Beep();
  }
  LoadImage(system.files, "ADVER.005", console.buffer());
  console.Tone(2500, 2);
  (void)console.WaitKey();  // any key will do; it is not looked at
  LoadImage(system.files, "MASTER.MEN", console.buffer());
  console.SetColour(1, 1);
  console.Locate(2, 2);
  console.Present();
}

}  // namespace klas
