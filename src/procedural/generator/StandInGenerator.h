// What the stand-in offers beyond the engine interface, for tests and
// benchmarks: how many nodes the last run computed, and why the last
// refused stream was refused.
#pragma once

#include <cstdint>
#include <string>

#include "procedural/generator/GeneratorEngine.h"

namespace orrery::generator {

// Nodes whose kernel ran in the handle's last GeneratorHandleRun (nodes
// whose parameter values and inputs were unchanged and whose image was still
// held are not counted).
uint32_t StandInNodesComputed(const GeneratorHandle* handle);
// Bytes of node images the handle holds between runs.
uint64_t StandInCachedBytes(const GeneratorHandle* handle);
// Caching hints the handle has received for the input at `index`.
uint32_t StandInCachingHints(const GeneratorHandle* handle, uint32_t index);
// Lowers the context's caps for the handles made after it: the largest node
// side (log2, at most kMaxNodeSideLog2) and the most pixels a run computes
// (at most kMaxRunPixels). For fuzzing and benchmarks.
void StandInSetSizeCaps(GeneratorContext* context, uint32_t maxSideLog2, uint64_t maxRunPixels);
// Why the context's last GeneratorHandleCreate refused its stream (empty
// when it did not).
const std::string& StandInRefusalReason(const GeneratorContext* context);

}  // namespace orrery::generator
