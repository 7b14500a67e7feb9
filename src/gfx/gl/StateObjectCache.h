// Helpers the OpenGL-family devices share for their render-state objects:
// clamped lookups into their enum tables and the cache of state objects
// keyed by the bytes of their descriptions.
#pragma once

#include <cstdint>
#include <cstring>

namespace orrery::device_state {

// The table's entry for a stored code; a code outside the table takes the
// first entry, so content can never index past it.
template <typename T>
T Lookup(const T* table, int32_t count, int32_t index) {
  return table[index >= 0 && index < count ? index : 0];
}

// The cached state object made from a description with the same bytes, or a
// new one holding a copy of the description.
template <typename Map, typename Desc>
auto& FindOrInsert(Map& map, const Desc* desc) {
  typename Map::key_type key;
  std::memcpy(key.data(), desc, sizeof(Desc));
  auto found = map.find(key);
  if (found != map.end()) return found->second;
  auto& stored = map[key];
  stored.desc = *desc;
  return stored;
}

}  // namespace orrery::device_state
