/*
 * Defines the runtime's entry table and a constant description of its slots, both generated from
 * one macro list. A loader can walk the descriptions and store each address by byte offset,
 * without naming fields. Slot numbers start at 1, array positions at 0.
 */
#include "script/ScriptRuntimeApi.h"

#include <cstring>

namespace orrery {

namespace script_runtime_detail {
ScriptRuntimeApi gScriptRuntimeApi;
}  // namespace script_runtime_detail

namespace {

#define ORRERY_SCRIPT_SLOT_RESOLVED(slot, field, result, parameters, exportName) \
  {slot, #field, #exportName, offsetof(ScriptRuntimeApi, field)},
#define ORRERY_SCRIPT_SLOT_EMPTY(slot, field, result, parameters) \
  {slot, #field, nullptr, offsetof(ScriptRuntimeApi, field)},

constexpr ScriptRuntimeSlotInfo kSlots[] = {
    ORRERY_SCRIPT_RUNTIME_ENTRIES(ORRERY_SCRIPT_SLOT_RESOLVED, ORRERY_SCRIPT_SLOT_EMPTY)};

#undef ORRERY_SCRIPT_SLOT_RESOLVED
#undef ORRERY_SCRIPT_SLOT_EMPTY

// The list must name every slot once, in slot order, each at its own place.
constexpr bool SlotsAreInOrder() {
  if (sizeof(kSlots) / sizeof(kSlots[0]) != static_cast<size_t>(kScriptRuntimeSlotCount)) return false;
  for (int32_t i = 0; i < kScriptRuntimeSlotCount; ++i) {
    if (kSlots[i].slot != i + 1) return false;
    // With 8-byte pointers, slot 5 sits at index 4 and must have offset 32.
    if (kSlots[i].offset != static_cast<size_t>(i) * sizeof(void*)) return false;
  }
  return true;
}
static_assert(SlotsAreInOrder(), "the slot list must run 1 to 177 in field order");

}  // namespace

const ScriptRuntimeSlotInfo* GetScriptRuntimeSlots() { return kSlots; }

void SetScriptRuntimeSlotAddress(ScriptRuntimeApi& api, const ScriptRuntimeSlotInfo& slot, void* address) {
  // The fields have differing function pointer types, so the address is copied as bytes instead of
  // assigned through a cast field pointer.
  std::memcpy(reinterpret_cast<char*>(&api) + slot.offset, &address, sizeof(address));
}

const void* GetScriptRuntimeSlotAddress(const ScriptRuntimeApi& api, int32_t slot) {
  // Slots 0 and 178 give null; 177 reads the last entry, index 176.
  if (slot < 1 || slot > kScriptRuntimeSlotCount) return nullptr;
  const void* address = nullptr;
  std::memcpy(&address, reinterpret_cast<const char*>(&api) + kSlots[slot - 1].offset, sizeof(address));
  return address;
}

}  // namespace orrery
