// Bounds a process's memory from inside a test: the kernel refuses to let its
// data segment and private mappings grow by more than a given amount.
#pragma once

#include <cstddef>

namespace quorvan::testing {

// Sets RLIMIT_DATA to what the process uses now plus `growth` bytes; false if
// the limit could not be set. Meant for a child process (a death test).
bool limitDataGrowth(size_t growth);

// Whether the tests are built with AddressSanitizer, whose shadow memory
// a limit on a whole program's data cannot allow for.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

}  // namespace quorvan::testing
