// Whether the process has room left for what libraries allocate without
// telling a failure: some (the fonts' and the drawing's) end the process
// when an allocation fails, rather than report it.
#pragma once

#include <cstddef>

namespace klas {

// Whether `bytes` more of address space can be mapped now, within any limit
// set on it (ulimit -v). Maps nothing that stays.
bool AddressSpaceLeft(std::size_t bytes);

}  // namespace klas
