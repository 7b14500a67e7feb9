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

// Held while native code calls into script code: the script's own native
// calls may have no exception barrier, so a failure under them must not
// throw through the script frames between them and the outer entry. The
// outer scope is back once the call returns.
class ScriptCallOutOfAllocationScope {
 public:
  ScriptCallOutOfAllocationScope() noexcept;
  ~ScriptCallOutOfAllocationScope();
  ScriptCallOutOfAllocationScope(const ScriptCallOutOfAllocationScope&) = delete;
  ScriptCallOutOfAllocationScope& operator=(const ScriptCallOutOfAllocationScope&) = delete;

 private:
  int outerDepth_;
};

// Whether the calling thread is inside a ScriptAllocationScope.
bool AllocationFailureReturnsToScript() noexcept;

}  // namespace orrery
