// A clock for tests: it waits for nothing and counts the waits.
#pragma once

#include <vector>

#include "base/clock.h"

namespace quorvan::testing {

// A clock that waits for nothing and counts the waits.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(CalendarDate date = {5, 3, 2024}) : date_(date) {}
  void sleepFor(int ms) override { sleeps_.push_back(ms); }
  CalendarDate today() override { return date_; }
  // 2026-12-24T09:15:00Z, a second later at each call.
  long long utcSeconds() override { return 1798103700 + seconds_++; }
  const std::vector<int>& sleeps() const { return sleeps_; }

 private:
  CalendarDate date_;
  std::vector<int> sleeps_;
  long long seconds_ = 0;
};

}  // namespace quorvan::testing
