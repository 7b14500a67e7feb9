// The real-time clock that the frame time manager and the frame-rate
// limiter read, and the sleep they use.
//
// Real time is seconds since the first reading, from a monotonic
// high-resolution counter. The platform layer may install its own clock (its
// elapsed-real-time service) and sleep; tests install a clock they drive
// themselves, so that nothing in a timing test has to wait.
#pragma once

namespace orrery {

struct RealtimeClock {
  // Seconds since some fixed start; never decreases.
  double (*elapsedSeconds)(void* context) = nullptr;
  // Gives up the processor for about that many seconds.
  void (*sleepSeconds)(double seconds, void* context) = nullptr;
  void* context = nullptr;
};

// Installs a clock (the record must outlive its use); null goes back to the
// built-in clock. A clock without a sleep function sleeps with the threads
// layer's SleepSeconds.
void SetRealtimeClock(const RealtimeClock* clock);

// Seconds from the installed clock, or from the built-in monotonic clock
// (seconds since its first reading; the first reading is set up once even
// when two threads make their first calls together).
double ReadRealtimeSeconds();
// Sleeps through the installed clock's sleep, else the threads layer's.
void SleepRealtimeSeconds(double seconds);

// The built-in clock alone, whatever is installed.
double BuiltInRealtimeSeconds();

}  // namespace orrery
