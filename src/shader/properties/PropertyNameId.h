// Property-name ids: every shader property is addressed at run time by a
// 32-bit id made once from its name. Ids tagged 0x40000000, 0x80000000 or
// 0xC0000000 name the device's built-in vectors, matrices and textures (the
// low 30 bits are the index); untagged ids are numbered in order of first
// use. -1 names no property.
//
// Ids are made on the main thread and on the loader thread; the registry is
// guarded by its own lock, so both may make ids at the same time.
#pragma once

#include <cstdint>

#include "render/device/BuiltinShaderValues.h"

namespace orrery {

struct PropertyNameId {
  int32_t index = kNoPropertyId;

  PropertyNameId() = default;
  // The id of a name; the same name always gives the same id within a run.
  explicit PropertyNameId(const char* name);

  static PropertyNameId FromIndex(int32_t value) {
    PropertyNameId id;
    id.index = value;
    return id;
  }

  bool IsNone() const { return index == kNoPropertyId; }
  bool IsBuiltin() const { return IsBuiltinPropertyId(index); }
  bool operator==(const PropertyNameId& other) const { return index == other.index; }
  bool operator!=(const PropertyNameId& other) const { return index != other.index; }
  bool operator<(const PropertyNameId& other) const { return index < other.index; }

  // The name of an id; the placeholder text for -1 and for ids never issued.
  static const char* GetName(int32_t id);
  const char* GetName() const { return GetName(index); }

  // Frees the registry, every copied name and the built-in name tables; a
  // later id starts afresh (the counter is not reset).
  static void ReleaseRegistry();
};

// The id of a name as a plain integer; kNoPropertyId for a new name that
// the open shader-name budget refuses (ShaderNameBudget.h).
int32_t MakePropertyNameId(const char* name);

// How many times the registry has been released: ids made before a release
// name nothing after it.
int32_t PropertyNameRegistryGeneration();

// The id of a fixed name kept for code that sets the same value on every
// draw: made on first use and made again after the registry is released
// (the same name then has a new id), so that the name is looked up once per
// registry instead of once per use. Main thread.
class KeptPropertyId {
 public:
  explicit KeptPropertyId(const char* name);
  int32_t Get();

 private:
  const char* name_;
  int32_t id_ = kNoPropertyId;
  int32_t generation_ = -1;
};

// The text returned for ids that name nothing.
inline constexpr const char* kUnknownPropertyName = "<unknown property>";

}  // namespace orrery
