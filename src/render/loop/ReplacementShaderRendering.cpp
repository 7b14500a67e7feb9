/*
 * Turns visible nodes into a flat list of technique-tagged items, sorts it and issues the draws.
 * Two entry points fill the list, one from cull records and one from queue entries, and both go
 * through AddReplacementItem for technique matching before handing over to DrawReplacementItems.
 * Material, tag and pass work goes through the callbacks of GetRenderLoopServices, which are
 * tested for null before each use. Items hold plain pointers to the visible-node records, so the
 * records must stay in place until the draw has finished.
 */
#include "render/loop/ReplacementShaderRendering.h"

#include <algorithm>

#include "core/objects/ObjectBase.h"
#include "render/RenderNodeData.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/loop/RenderLoopServices.h"

namespace orrery {

namespace {

// An id of 0 means the slot has no material. Without a resolved material the result is null,
// unless the caller asks for the default and that service is set.
ObjectBase* ResolveSlot(const RenderNodeData& node, uint32_t slot, bool defaultWhenMissing) {
  const RenderLoopServices& services = GetRenderLoopServices();
  const InstanceId id = node.GetMaterialRef(static_cast<int32_t>(slot));
  ObjectBase* material = id != 0 && services.resolveMaterial != nullptr ? services.resolveMaterial(id) : nullptr;
  if (material == nullptr && defaultWhenMissing && services.defaultMaterial != nullptr) {
    material = services.defaultMaterial();
  }
  return material;
}

// Gives -1 for a null or empty tag and also when the lookup service is unset, so callers need a
// separate noTag flag to tell the two apart.
int32_t TagKeyOf(const char* tag) {
  const RenderLoopServices& services = GetRenderLoopServices();
  return services.shaderTagId != nullptr && tag != nullptr && tag[0] != '\0' ? services.shaderTagId(tag) : -1;
}

Matrix4x4 CurrentWorldToCamera() {
  CameraComponent* camera = GetCameraRegistry().GetCurrentCamera();
  return camera != nullptr ? camera->GetWorldToCameraMatrix() : Matrix4x4::Identity();
}

}  // namespace

void AddReplacementItem(int32_t tagKey, ObjectBase* material, ReplacementItemList& items,
                        ObjectBase* replacementShader, bool noTag, const VisibleNodeRecord* record, float sortValue,
                        uint32_t materialIndex) {
  const RenderLoopServices& services = GetRenderLoopServices();
  if (material == nullptr && services.defaultMaterial != nullptr) material = services.defaultMaterial();
  if (material == nullptr) return;
  // Stays 0 when noTag is set, without asking the material's shader for a value.
  int32_t technique = 0;
  if (!noTag) {
    ObjectBase* shader = services.materialShader != nullptr ? services.materialShader(material) : nullptr;
    if (shader == nullptr || tagKey < 0 || services.shaderTagValue == nullptr ||
        services.findTechniqueByTag == nullptr) {
      return;
    }
    const int32_t value = services.shaderTagValue(shader, tagKey);
    // Only negative results mean no match; 0 is a valid value and a valid technique. If the
    // shader's value for the key is 7 and the replacement holds 7 in technique 2, the item gets 2.
    if (value < 0) return;
    technique = services.findTechniqueByTag(replacementShader, tagKey, value);
    if (technique < 0) return;
  }
  items.push_back(ReplacementItem{sortValue, technique, material, record, replacementShader, materialIndex});
}

void RenderWithReplacementShader(const CullResults& results, ObjectBase* replacementShader, const char* tag) {
  if (replacementShader == nullptr) return;
  const int32_t key = TagKeyOf(tag);
  const bool noTag = tag == nullptr || tag[0] == '\0';
  const Matrix4x4 worldToCamera = CurrentWorldToCamera();
  ReplacementItemList items;
  items.reserve(results.Size() / 4);
  const float* m = worldToCamera.m;
  for (const VisibleNodeRecord& record : results) {
    if (record.node == nullptr) continue;
    const Vector3& c = record.worldBounds.center;
    // View-space z of the bounds centre, from the third row of the column-major matrix. With the
    // camera looking down negative z, centres 5 and 10 units ahead give -5 and -10, so the larger
    // value is nearer.
    const float sortValue = m[2] * c.x + m[6] * c.y + m[10] * c.z + m[14];
    const int32_t slots = record.node->GetMaterialCount();
    for (int32_t slot = 0; slot < slots; ++slot) {
      ObjectBase* material = ResolveSlot(*record.node, static_cast<uint32_t>(slot), true);
      AddReplacementItem(key, material, items, replacementShader, noTag, &record, sortValue,
                         static_cast<uint32_t>(slot));
    }
  }
  DrawReplacementItems(worldToCamera, items);
}

void RenderEntriesWithReplacementShader(const RenderQueueEntryList& entries, ObjectBase* replacementShader,
                                        const char* tag) {
  if (replacementShader == nullptr) return;
  const int32_t key = TagKeyOf(tag);
  const bool noTag = tag == nullptr || tag[0] == '\0';
  ReplacementItemList items;
  items.reserve(entries.Size() / 4);
  for (const RenderQueueEntry& entry : entries) {
    if (entry.node == nullptr || entry.node->node == nullptr) continue;
    // A slot that resolves to null here still gets the default material inside AddReplacementItem.
    ObjectBase* material = ResolveSlot(*entry.node->node, entry.materialIndex, false);
    // sortDistance already follows the larger-is-nearer rule, so no matrix is needed for the key.
    AddReplacementItem(key, material, items, replacementShader, noTag, entry.node, entry.sortDistance,
                       entry.materialIndex);
  }
  DrawReplacementItems(CurrentWorldToCamera(), items);
}

// Reorders the caller's list in place. Each item needs a non-null record and node, which both
// entry points ensure by skipping null ones.
void DrawReplacementItems(const Matrix4x4& worldToCamera, ReplacementItemList& items) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  const RenderLoopServices& services = GetRenderLoopServices();
  // Technique comes first, so distance orders items only within one technique: (0, -10) precedes
  // (1, -5). Items equal in both keys have no defined order, as std::sort is not stable.
  std::sort(items.begin(), items.end(), [](const ReplacementItem& a, const ReplacementItem& b) {
    if (a.techniqueIndex != b.techniqueIndex) return a.techniqueIndex < b.techniqueIndex;
    return a.sortValue > b.sortValue;
  });
  device->SetViewMatrix(worldToCamera.m);
  for (const ReplacementItem& item : items) {
    device->SetInverseUniformScale(1.0f);
    const int32_t passes = services.techniquePassCount != nullptr
                               ? services.techniquePassCount(item.replacementShader, item.techniqueIndex)
                               : 0;
    for (int32_t pass = 0; pass < passes; ++pass) {
      const VertexBatchLayout* layout =
          services.applyPass != nullptr
              ? services.applyPass(item.material, pass, item.replacementShader, item.techniqueIndex)
              : nullptr;
      // No layout means there is nothing to bind the channels to; only this pass is skipped and
      // the item's later passes still run.
      if (layout == nullptr) continue;
      PassChannelSet channels;
      channels.flags = 0;
      channels.drawContext = layout;
      device->SetWorldMatrixAndType(item.record->worldMatrix.m, item.record->transformType);
      item.record->node->Render(item.record->node->GetSubsetIndex(static_cast<int32_t>(item.materialIndex)),
                                &channels);
    }
  }
}

}  // namespace orrery
