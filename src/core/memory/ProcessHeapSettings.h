// How the C runtime's heap treats memory freed in a frame.
#pragma once

namespace orrery {

// Makes the C runtime keep freed heap memory for the next frame instead of
// giving it back to the system and faulting it in again: a steady frame
// (which frees and allocates about the same amount, much of it inside the
// graphics driver) then makes no brk or munmap calls. The heap still shrinks
// once more than 64 MB at its top are free. Returns false where the
// C runtime offers no such settings. Called once, at start-up, before other
// threads exist.
bool KeepHeapMemoryBetweenFrames();

}  // namespace orrery
