// A real-time clock the tests drive themselves: reading it returns the set
// time (optionally moving it on by a step per read), sleeping moves it on by
// the time asked for unless it is frozen. Installed for its lifetime.
#pragma once

#include <vector>

#include "core/time/RealtimeClock.h"

namespace orrery::testing {

class FakeRealtimeClock {
 public:
  explicit FakeRealtimeClock(double start = 100.0) : now(start) {
    clock_.elapsedSeconds = &Read;
    clock_.sleepSeconds = &Sleep;
    clock_.context = this;
    SetRealtimeClock(&clock_);
  }
  ~FakeRealtimeClock() { SetRealtimeClock(nullptr); }
  FakeRealtimeClock(const FakeRealtimeClock&) = delete;
  FakeRealtimeClock& operator=(const FakeRealtimeClock&) = delete;

  void Advance(double seconds) { now += seconds; }

  double now;
  double stepPerRead = 0.0;
  bool frozen = false;  // sleeping does not move the time
  int reads = 0;
  std::vector<double> sleeps;

 private:
  static double Read(void* context) {
    auto* self = static_cast<FakeRealtimeClock*>(context);
    ++self->reads;
    self->now += self->stepPerRead;
    return self->now;
  }
  static void Sleep(double seconds, void* context) {
    auto* self = static_cast<FakeRealtimeClock*>(context);
    self->sleeps.push_back(seconds);
    if (!self->frozen) self->now += seconds;
  }

  RealtimeClock clock_;
};

}  // namespace orrery::testing
