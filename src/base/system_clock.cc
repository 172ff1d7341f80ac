#include "base/system_clock.h"

#include <time.h>

#include <cerrno>

namespace quorvan {

void SystemClock::sleepFor(int ms) {
  // Sleep to an absolute point of the steady clock, so an interrupted sleep
  // resumes without drifting and no processor time is burnt.
  struct timespec until {};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

CalendarDate SystemClock::today() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return {local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}

long long SystemClock::utcSeconds() { return static_cast<long long>(time(nullptr)); }

}  // namespace quorvan
