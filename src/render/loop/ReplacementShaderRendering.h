// Drawing visible objects with another shader than their materials' own:
// for every object and material slot, the technique of the replacement
// shader whose tag value matches the one the material's shader declares
// for the tag key. The material still supplies the property values; only
// the programs and states come from the replacement. A camera with a
// replacement shader draws its whole cull result this way; the camera
// depth passes use it over entry lists.
//
// Main thread, while a camera renders.
#pragma once

#include <cstdint>
#include <vector>

#include "render/loop/RenderQueueEntry.h"
#include "render/screen/CameraCullResults.h"

namespace orrery {

class ObjectBase;

struct ReplacementItem {
  float sortValue = 0.0f;  // larger is nearer
  int32_t techniqueIndex = 0;
  ObjectBase* material = nullptr;
  const VisibleNodeRecord* record = nullptr;
  ObjectBase* replacementShader = nullptr;
  uint32_t materialIndex = 0;
};
using ReplacementItemList = std::vector<ReplacementItem>;

// Over a camera's cull results (every material slot of every record).
void RenderWithReplacementShader(const CullResults& results, ObjectBase* replacementShader, const char* tag);
// Over an entry list; the entries' own material and shader are not used,
// the slot's material is resolved again.
void RenderEntriesWithReplacementShader(const RenderQueueEntryList& entries, ObjectBase* replacementShader,
                                        const char* tag);
// Appends the item of one slot, or nothing when the material's shader has
// no value for the key or the replacement has no technique for that value.
// An empty tag (noTag) takes technique 0 for every slot.
void AddReplacementItem(int32_t tagKey, ObjectBase* material, ReplacementItemList& items,
                        ObjectBase* replacementShader, bool noTag, const VisibleNodeRecord* record, float sortValue,
                        uint32_t materialIndex);
// Sorted by technique, then near to far; every pass of an item before the
// next item.
void DrawReplacementItems(const Matrix4x4& worldToCamera, ReplacementItemList& items);

}  // namespace orrery
