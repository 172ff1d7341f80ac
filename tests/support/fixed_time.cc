// Preloaded (LD_PRELOAD) into a real program under test that must date what
// it writes the same in two runs: time() answers QUORVAN_FIXED_TIME (seconds
// since 1970 UTC), so two runs of a change on two registers write the same
// history entry and name their backups alike. Only time() is fixed: the
// program dates its history and its backups by it, while waits and timeouts
// go by the clocks clock_gettime reads.
#include <stdlib.h>
#include <time.h>

extern "C" {

time_t time(time_t* out) {
  static const time_t fixed = [] {
    const char* value = getenv("QUORVAN_FIXED_TIME");
    return value ? static_cast<time_t>(strtoll(value, nullptr, 10)) : 0;
  }();
  if (out) *out = fixed;
  return fixed;
}

}  // extern "C"
