// The system's clock: real sleeps on the steady clock and the local date.
#pragma once

#include "base/clock.h"

namespace quorvan {

class SystemClock final : public Clock {
 public:
  void sleepFor(int ms) override;
  CalendarDate today() override;
  long long utcSeconds() override;
};

}  // namespace quorvan
