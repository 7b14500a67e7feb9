// Feeds arbitrary bytes to the state-graph asset's readers. The first byte
// picks the archive kind: 0 the native binary reader, 1 the byte-swapped
// reader, 2 and 3 the named reader with the class's own layout. The rest is
// the asset's stored bytes.
//
// A graph that is read (or refused) is then put through what the rig
// runtime does with it: its clip capacity measured, every state machine's
// records created, a few layer updates run over parameter values taken
// from the graph's defaults and moved between updates, and the asset
// written again.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "StoredBytesFuzzReading.h"
#include "animation/StateGraphAsset.h"
#include "animation/rig/BlobArena.h"
#include "animation/rig/StateMachine.h"
#include "content/ContentToolStartup.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

void Evaluate(const StateGraphConstant& graph) {
  BlobArena arena;
  const uint32_t m = StateGraphClipCapacity(graph);
  const ParameterTable* table = graph.parameters.Get();
  ParameterValueSet* values = ParameterValueSetCreate(table, arena);
  if (values == nullptr) return;
  if (const ParameterValueSet* defaults = graph.defaultValues.Get()) ParameterValueSetCopy(*defaults, *values);
  for (uint32_t s = 0; s < graph.stateMachines.count; ++s) {
    const StateMachineConstant& machine = *graph.stateMachines.At(s);
    StateMachineMemory* memory = StateMachineMemoryCreate(machine, arena);
    BlendWorkspace* blend = BlendWorkspaceCreate(machine, m, arena);
    TransitionWorkspace* transitions = TransitionWorkspaceCreate(machine, m, arena);
    if (memory == nullptr || blend == nullptr || transitions == nullptr) continue;
    memory->parameters.Set(table);
    StateMachineInput input;
    input.values = values;
    const float steps[] = {0.1f, 0.0f, 0.35f, -0.2f, 1.7f, 0.05f};
    for (int i = 0; i < 6; ++i) {
      input.deltaTime = steps[i];
      input.timeGiven = i == 3;
      input.givenTime = 0.4f;
      // Move every value so that conditions and trees see changes.
      for (uint32_t k = 0; k < values->bools.count; ++k) values->bools.Data()[k] ^= 1;
      for (uint32_t k = 0; k < values->ints.count; ++k) values->ints.Data()[k] += 1;
      for (uint32_t k = 0; k < values->floats.count; ++k) values->floats.Data()[k] += 0.3f;
      StateMachineLayerUpdate(machine, input, *transitions, *memory, *blend);
      (void)RunningTransitionLocked(machine, *memory);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FieldLayoutNode* const layout = fuzz::StartStoredClassTarget<StateGraphAsset>(kFlags);
  if (size < 2 || size > (1u << 20)) return 0;
  fuzz::ReadExerciseAndWrite<StateGraphAsset>(data, size, (1u << 20), *layout, 1, kFlags, [](StateGraphAsset& asset) {
    if (const StateGraphConstant* graph = asset.GetGraph()) Evaluate(*graph);
  });
  return 0;
}
