// Time as the program sees it: timed waits (the screens' pauses, the wait for
// the register's lock), today's date, and the time a change is made. The program uses the system clock;
// the tests use a fake that waits for nothing.
#pragma once

namespace quorvan {

struct CalendarDate {
  int day;    // 1 to 31
  int month;  // 1 to 12
  int year;   // four digits
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Returns once at least `ms` milliseconds have passed.
  virtual void sleepFor(int ms) = 0;
  // The local calendar date.
  virtual CalendarDate today() = 0;
  // The time of day as seconds since 1970 UTC, for the register's history.
  virtual long long utcSeconds() = 0;
};

}  // namespace quorvan
