// A seconds clock that never runs backwards, for any thread.
#pragma once

namespace orrery {

// Seconds since the first call (the first call returns about 0). The
// monotonic system clock: unaffected by changes of the wall-clock time.
double ElapsedRealtimeSeconds();

}  // namespace orrery
