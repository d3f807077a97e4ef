#pragma once

#include <cstdint>

namespace bench {

// Heap allocations made through operator new anywhere in the process, the libraries' included: this
// benchmark binary replaces the global allocation operators.
std::uint64_t AllocationCount();

}  // namespace bench
