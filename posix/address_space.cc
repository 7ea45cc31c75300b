#include "posix/address_space.h"

#include <sys/mman.h>

namespace klas {

bool AddressSpaceLeft(std::size_t bytes) {
  // A mapping that nothing may touch still counts against the limit, and
  // costs no memory.
  void* const probe =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) {
    return false;
  }
  ::munmap(probe, bytes);
  return true;
}

}  // namespace klas
