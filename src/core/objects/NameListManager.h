// NameListManager (class 78, global manager 2): the stored form of the
// process-wide tag and layer names (NameLists.h). It holds no name data of
// its own: reading it replaces the content's tags and layers, writing it
// stores the current lists.
//
// Stored form: the content's tag names (an array of strings; values
// 20000, 20001 ... in stored order; always ending with an empty name), then
// the 32 layer names, layer 0 first. The names stored for layers 0-7 are
// ignored when reading.
#pragma once

#include <cstdint>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/NameLists.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"

namespace orrery {

class NameListManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(NameListManager, GlobalManagerBase, 78)
  ORRERY_DECLARE_TRANSFER(NameListManager)
 public:
  static constexpr uint32_t kTagListMetaFlags = 0x800;
  static constexpr uint32_t kBuiltInLayerMetaFlags = 16;

  NameListManager(AllocationLabel label, ObjectCreationMode mode) : GlobalManagerBase(label, mode) {}

  // The field name of a layer's name ("builtinLayerN" for 0-7, "userLayerN"
  // for 8-31).
  static const char* GetLayerFieldName(int32_t layer);
  // The tag list as it is written: the content's tag names and a final
  // empty name unless the list already ends with one.
  static std::vector<LabeledString> BuildStoredTagList();
  // Replaces the lists with the built-in names and the names read.
  static void ApplyReadNames(const std::vector<LabeledString>& tags, const LabeledString (&layers)[kLayerNameCount]);
};

template <class TransferFunction>
void NameListManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  if constexpr (TransferFunction::kIsRemapping) {
    return;  // no references
  } else {
    std::vector<LabeledString> tags;
    LabeledString layers[kLayerNameCount];
    if constexpr (!TransferFunction::kIsReading) {
      tags = BuildStoredTagList();
    } else if constexpr (TransferFunction::kIsNamedReading) {
      // Fields missing from the data keep their current values.
      tags = GetUserTagNames();
    }
    if constexpr (!TransferFunction::kIsReading || TransferFunction::kIsNamedReading) {
      for (int32_t layer = 0; layer < kLayerNameCount; ++layer) layers[layer] = GetLayerName(static_cast<uint32_t>(layer));
    }
    transfer.Transfer(tags, "tags", kTagListMetaFlags);
    for (int32_t layer = 0; layer < kLayerNameCount; ++layer)
      transfer.Transfer(layers[layer], GetLayerFieldName(layer), layer < kFirstUserLayer ? kBuiltInLayerMetaFlags : 0);
    if constexpr (TransferFunction::kIsReading) ApplyReadNames(tags, layers);
  }
}

}  // namespace orrery
