// The SSE/SSE2 build of the query's kernels. Where the compiler does not
// target SSE2 this build is the scalar one again, and SseBuildAvailable()
// says it is not there.
#include "visibility/query/KernelBodies.h"

namespace orrery::visquery::sse_build {

#if ORRERY_VISQUERY_SSE
ORRERY_VISQUERY_KERNEL_DEFINITIONS(lanes::SseLanes)
#else
ORRERY_VISQUERY_KERNEL_DEFINITIONS(lanes::ScalarLanes)
#endif

}  // namespace orrery::visquery::sse_build
