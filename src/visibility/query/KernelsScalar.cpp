// The scalar build of the query's kernels: the fallback for processors
// without SSE2. The compiler is kept from vectorising it (see the library's
// build rules), so that it is what such a processor would run.
#include "visibility/query/KernelBodies.h"

namespace orrery::visquery::scalar_build {

ORRERY_VISQUERY_KERNEL_DEFINITIONS(lanes::ScalarLanes)

}  // namespace orrery::visquery::scalar_build
