// Allocation failures made on a script's behalf. A binding entry holds a
// ScriptAllocationScope while it works; inside one, a labelled allocation
// that fails (and is not asked to fail silently) is reported as always and
// then throws std::bad_alloc, which the entry's exception barrier turns into
// the script's out-of-memory exception before it could reach script frames.
// So a labelled container that cannot grow, or a failed operator new, ends
// the script's call instead of the process. Outside a scope nothing changes:
// the caller sees null, and containers and operator new end the process.
#pragma once

namespace orrery {

class ScriptAllocationScope {
 public:
  ScriptAllocationScope() noexcept;
  ~ScriptAllocationScope();
  ScriptAllocationScope(const ScriptAllocationScope&) = delete;
  ScriptAllocationScope& operator=(const ScriptAllocationScope&) = delete;
};

// Whether the calling thread is inside a ScriptAllocationScope.
bool AllocationFailureReturnsToScript() noexcept;

}  // namespace orrery
