// How a registered object is being created, which decides who registers its
// instance id (see ProduceObject).
#pragma once

#include <cstdint>

namespace orrery {

enum class ObjectCreationMode : int32_t {
  // Registers or assigns the id under the instance-id table lock.
  kDefault = 0,
  // Read on the background loader thread: an object given an id is left for
  // the main thread's integration to register.
  kFromLoaderThread = 1,
  // The caller holds the instance-id table lock or runs alone.
  kCallerHoldsIdLock = 2,
};

}  // namespace orrery
