/*
 * Sees that the sync components of a description each carry their own scene id, in two passes over
 * the list. The first only reads and finds the largest number in use; the second keeps the first
 * holder of each usable number and counts up from that largest for the rest.
 */
#include "ContentSceneIds.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

#include "core/objects/ClassRegistry.h"
#include "network/NetworkNames.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery {

namespace {

bool IsSyncComponent(const ContentJson& item) {
  auto cls = item.find("class");
  return cls != item.end() && cls->is_string() && cls->get<std::string>() == NetworkSyncComponent::GetClassNameStatic();
}

int64_t Field(const ContentJson& fields, const char* name, int64_t fallback) {
  auto it = fields.find(name);
  return it != fields.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

}  // namespace

void AssignSceneIds(ContentJson& objects, std::vector<std::string>& notes) {
  if (!objects.is_array()) return;
  uint32_t largest = 0;
  // Numbers further down must be known before one is handed out: with 5, none and 9 in the list,
  // the second component gets 10, not 6.
  for (const ContentJson& item : objects) {
    if (!IsSyncComponent(item)) continue;
    auto fields = item.find("fields");
    if (fields == item.end() || !fields->is_object()) continue;
    const int64_t number = Field(*fields, net::kStoredViewIdNumberField, 0);
    if (Field(*fields, net::kStoredViewIdSceneField, 0) == 1 && number > 0 && number <= 0x3FFF)
      largest = std::max(largest, static_cast<uint32_t>(number));
  }
  std::set<int64_t> taken;
  for (size_t i = 0; i < objects.size(); ++i) {
    ContentJson& item = objects[i];
    if (!IsSyncComponent(item)) continue;
    if (!item.contains("fields") || !item["fields"].is_object()) item["fields"] = ContentJson::object();
    ContentJson& fields = item["fields"];
    const bool given = fields.contains(net::kStoredViewIdNumberField);
    const int64_t number = Field(fields, net::kStoredViewIdNumberField, 0);
    const int64_t scene = Field(fields, net::kStoredViewIdSceneField, 0);
    const bool empty = number == 0 && scene == 0;
    // The insert stands last so that only a number that passed the other tests is marked as taken;
    // a second holder fails there and is renumbered.
    if (given && !empty && scene == 1 && number > 0 && number <= 0x3FFF && taken.insert(number).second) continue;
    if (given && !empty)
      notes.push_back("objects[" + std::to_string(i) + "]: the scene id " + std::to_string(number) +
                      " repeats another or is no scene id; it gets " + std::to_string(largest + 1));
    // The note has already named largest + 1, so the increment has to come after it.
    ++largest;
    fields[net::kStoredViewIdNumberField] = largest;
    fields[net::kStoredViewIdSceneField] = 1;
    taken.insert(largest);
  }
}

}  // namespace orrery
