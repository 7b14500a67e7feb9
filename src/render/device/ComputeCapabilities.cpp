/*
 * Keeps one process-wide record, created zeroed on first use and returned by mutable reference.
 */
#include "render/device/ComputeCapabilities.h"

namespace orrery {

ComputeCapabilities& GetComputeCapabilities() {
  static ComputeCapabilities capabilities;
  return capabilities;
}

}  // namespace orrery
