// KLASMENU: the package's introduction and master menu.
#include "menu/intro.h"
#include "posix/system_posix.h"

int main() {
  return klas::RunOnRealSystem(klas::kFirstIntroductionImage, klas::RunIntroduction);
}
