/*
 * Gathers consecutive draws that share a channel set and node kind, then draws them together.
 * Adding a node with a different channel set or kind flushes the pending entries first; a node
 * that can't be collected is drawn immediately. Flush draws a lone entry through its own renderer
 * and hands larger groups to the installed batch functions, then forgets the group's key.
 */
#include "render/device/DrawBatcher.h"

#include <cstring>

#include "render/RenderNodeData.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

// Kept by pointer, so the hook table must stay alive while installed.
const BatchedDrawHooks* gHooks = nullptr;
ParticleBatchDrawFunction gParticleBatchDraw = nullptr;
constexpr uint32_t kReservedEntries = 128;

}  // namespace

void SetBatchedDrawHooks(const BatchedDrawHooks* hooks) { gHooks = hooks; }
void SetParticleBatchDrawHook(ParticleBatchDrawFunction function) { gParticleBatchDraw = function; }

DrawBatcher::DrawBatcher() : entries_(kLabelRenderArrays) { entries_.Reserve(kReservedEntries); }

// Returns the stored entry, or null when the input was rejected, the append failed or the node was
// drawn at once. Use the pointer before the next add or flush.
DrawBatchEntry* DrawBatcher::AddAfterChecks(RenderNodeData* node, int32_t subsetIndex, const PassChannelSet* channels,
                                            const VisibleNodeRecord* record, int32_t transformType) {
  if (node == nullptr || record == nullptr) return nullptr;
  if (channels != channels_ || node->kind != nodeKind_) {
    // Must come before the new key is stored: Flush draws with the old channels_ and nodeKind_ and
    // then clears both. After a flush the array is empty, so this call draws nothing.
    Flush();
    channels_ = channels;
    nodeKind_ = node->kind;
  }
  if (Collects(*node, channels)) {
    DrawBatchEntry entry;
    // The matrix is copied but the node is kept by pointer, so the node must live until the flush.
    std::memcpy(entry.worldMatrix, record->worldMatrix.m, sizeof(entry.worldMatrix));
    entry.renderer = node;
    entry.subsetIndex = subsetIndex;
    entry.transformType = transformType;
    if (!entries_.PushBack(entry)) return nullptr;
    return &entries_[entries_.Size() - 1];
  }
  DrawAtOnce(node, subsetIndex, channels, record, transformType);
  return nullptr;
}

void DrawBatcher::Flush() {
  const uint32_t count = entries_.Size();
  if (count == 1) {
    DrawBatchEntry& entry = entries_[0];
    // Render receives only the subset and channels, so the world matrix has to be on the device
    // beforehand.
    SetWorldMatrixOnDevice(entry.worldMatrix, entry.transformType);
    entry.renderer->Render(entry.subsetIndex, channels_);
  } else if (count > 1 && nodeKind_ == kRenderNodeParticleRenderer && gParticleBatchDraw != nullptr &&
             (gHooks == nullptr || gHooks->drawParticleBatch == nullptr)) {
    gParticleBatchDraw(entries_.Data(), static_cast<int32_t>(count), channels_);
  } else if (count > 1 && gHooks != nullptr) {
    if (nodeKind_ == kRenderNodeMeshRenderer && gHooks->drawMeshBatch != nullptr) {
      gHooks->drawMeshBatch(entries_.Data(), static_cast<int32_t>(count), channels_);
    } else if (nodeKind_ == kRenderNodeParticleRenderer && gHooks->drawParticleBatch != nullptr) {
      gHooks->drawParticleBatch(entries_.Data(), static_cast<int32_t>(count), channels_);
    }
  }
  // Clearing the key with the entries makes the next add start a new group.
  entries_.Clear();
  channels_ = nullptr;
  nodeKind_ = 0;
}

}  // namespace orrery
