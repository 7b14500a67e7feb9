/*
 * Supplies the field names for stored layers and converts the tag and layer names between the live
 * lists and their stored form. Reading replaces the live lists: they are reset first, then filled
 * from the stored names by position.
 */
#include "core/objects/NameListManager.h"

#include "core/objects/ClassRegistration.h"
#include "core/text/FormatString.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(NameListManager)

void NameListManager::RegisterClass() { RegisterConcreteClass<NameListManager>(); }

const char* NameListManager::GetLayerFieldName(int32_t layer) {
  // Formatted once; the archive kinds may keep the pointers.
  static const char (*names)[24] = [] {
    auto* table = new char[kLayerNameCount][24];
    for (int32_t i = 0; i < kLayerNameCount; ++i)
      FormatIntoBufferF(table[i], sizeof(table[i]), i < kFirstUserLayer ? "builtinLayer%d" : "userLayer%d", i);
    // The table is not freed, so pointers into it stay valid. User layers keep their overall index
    // in the name; their numbers do not restart at 0.
    return table;
  }();
  return layer >= 0 && layer < kLayerNameCount ? names[layer] : "";
}

std::vector<LabeledString> NameListManager::BuildStoredTagList() {
  std::vector<LabeledString> tags = GetUserTagNames();
  // The stored list ends with an empty entry: no tags give one empty entry, and a list that
  // already ends with one is left alone.
  if (tags.empty() || !tags.back().Empty()) tags.emplace_back(kLabelString);
  return tags;
}

void NameListManager::ApplyReadNames(const std::vector<LabeledString>& tags,
                                     const LabeledString (&layers)[kLayerNameCount]) {
  ResetNameLists();
  const size_t userTagCapacity = static_cast<size_t>(kLastUserTag - kFirstUserTag + 1);
  for (size_t j = 0; j < tags.size(); ++j) {
    if (j >= userTagCapacity) {
      ReportErrorString(FormatString("Only %zu tag names can be stored; the remaining %zu are ignored",
                                     userTagCapacity, tags.size() - userTagCapacity),
                        0, __FILE__, __LINE__, kReportError);
      break;
    }
    // A tag's number comes from its position, so the stored order must be kept.
    RegisterTag(tags[j].View(), kFirstUserTag + static_cast<int32_t>(j));
  }
  // Names read for the layers below kFirstUserLayer are not applied.
  for (int32_t layer = kFirstUserLayer; layer < kLayerNameCount; ++layer) RegisterLayer(layer, layers[layer].View());
}

}  // namespace orrery
