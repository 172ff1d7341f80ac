// Preloaded (LD_PRELOAD) into a real program under test whose pauses the
// test does not time: the title page's animation and the screens' other
// timed pauses then take no time, so a run is as fast as its screens.
//
// A wait for a lock another program holds is not a pause: the program polls,
// and a sleep that comes right after a refused flock is slept in full, so two
// copies still take turns as they would without the shim.
#include <dlfcn.h>
#include <sys/file.h>
#include <time.h>

#include <cerrno>

namespace {

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether the program's last try for a lock found it held by another. The
// programs under test run on one thread; a preloaded library has no other
// place to keep what it saw between two calls.
bool lockRefused = false;

}  // namespace

extern "C" {

int flock(int fd, int operation) {
  const int result = real<int (*)(int, int)>("flock")(fd, operation);
  lockRefused = result != 0 && errno == EWOULDBLOCK;
  return result;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remain) {
  if (!lockRefused) return 0;
  return real<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep")(
      clock, flags, request, remain);
}

}  // extern "C"
