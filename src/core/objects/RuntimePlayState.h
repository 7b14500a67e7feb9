// The process-wide play flag. Whoever starts the content playing (the
// application's start-up once the first content is in, or a host that
// drives the runtime itself) sets it; components start playback or
// simulation on enable only while it is set, and the frame tick runs the
// fixed-step work and the input-axis update only then.
#pragma once

namespace orrery {

bool IsRuntimePlaying();
void SetRuntimePlaying(bool playing);

}  // namespace orrery
