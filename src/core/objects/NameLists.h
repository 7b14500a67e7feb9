// The process-wide names behind entity tags (16-bit values) and layers (0 to
// 31): a two-way map between tag names and values, a map from layer names
// to numbers, and the 32 layer names. A few tags and layers are built in;
// the content adds its own through the NameListManager (global manager 2),
// whose stored form is exactly these lists. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text/LabeledString.h"

namespace orrery {

inline constexpr int32_t kLayerNameCount = 32;
// Layers below this number carry the built-in names only.
inline constexpr int32_t kFirstUserLayer = 8;
// The content's own tags take values from here, in stored order.
inline constexpr int32_t kFirstUserTag = 20000;
inline constexpr int32_t kLastUserTag = 30000;

// Empties the lists and registers the built-in tags and layers.
void ResetNameLists();
// name -> value, then value -> name; a name or value already present keeps
// its entry and is logged (a repeated empty name silently).
void RegisterTag(std::string_view name, int32_t value);
// name -> layer, then the layer's slot when it is still empty; otherwise
// logged. The layer must be 0 to 31.
void RegisterLayer(int32_t layer, std::string_view name);
// -1 when the name is not registered.
int32_t FindTagByName(std::string_view name);
// The empty name when the value has none.
const LabeledString& GetTagName(uint32_t value);
int32_t FindLayerByName(std::string_view name);
// 32 or more is reported and gives the empty name.
const LabeledString& GetLayerName(uint32_t layer);

// The names of the content's tags (values 20000-30000) in ascending value.
std::vector<LabeledString> GetUserTagNames();

}  // namespace orrery
