// The built-in resources: the objects of the player's own built-in resources
// file (default shaders, textures, meshes, materials, the default font and a
// few script objects), found by name and class. The table maps each
// (name, class id) pair to the instance id that the object-store manager
// gives (built-in file, local id); nothing is loaded until the first Find of
// an entry, and an entry whose object was destroyed is loaded again by the
// next Find.
//
// The file is made at build time by the content tool from
// resources/builtin/builtin_resources.json (see resources/CMakeLists.txt).
// The table names it by the alias kBuiltinResourcesName
// (objectstore/ObjectWorldNames.h), which the program's content start-up
// leads to the player's own file (kBuiltinResourcesFileName).
//
// Build runs once on the main thread during engine start-up; afterwards the
// table is read-only and Find takes no lock of its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/CoreTypes.h"
#include "core/memory/LabeledAllocator.h"
#include "core/text/LabeledString.h"
#include "objectstore/ObjectWorldNames.h"

namespace orrery {

class ObjectBase;

// Names of entries that other code asks for by name.
inline constexpr const char* kBuiltinDefaultMaterialName = "Default Lit Surface";  // class 21, 19 characters
inline constexpr const char* kBuiltinFontName = "Default Text";  // material 10100, font 10102, texture 10103
inline constexpr const char* kBuiltinSphereMeshName = "Sphere Mesh";
inline constexpr const char* kBuiltinCapsuleMeshName = "Capsule Mesh";
inline constexpr const char* kBuiltinCylinderMeshName = "Cylinder Mesh";
inline constexpr const char* kBuiltinCubeMeshName = "Cube Mesh";
inline constexpr const char* kBuiltinPlaneMeshName = "Plane Mesh";

inline constexpr int32_t kBuiltinResourceEntryCount = 145;

// One entry. The name points at a constant text that is not copied.
// (Four 32-bit words in a 32-bit program; the name is a 64-bit pointer here.)
struct BuiltinResourceEntry {
  const char* name;
  int32_t classId;
  int32_t localId;
  InstanceId instanceId;
};

// The row of the built-in list: local id, entry name, class name.
struct BuiltinResourceRow {
  int32_t localId;
  const char* name;
  const char* className;
};
// The rows in local-id order (kBuiltinResourceEntryCount).
const BuiltinResourceRow* GetBuiltinResourceRows();

class BuiltinResources {
 public:
  BuiltinResources();

  // Sets the path (kBuiltinResourcesName), adds the entries (AddEntry)
  // and sorts them. Building a second time starts from an empty table.
  void Build();
  // Appends {name, class id of className, localId, instance id} and returns
  // the instance id: ObjectStoreManager::InstanceIdForFileObject(path,
  // localId), 0 while there is no manager.
  InstanceId AddEntry(int32_t localId, const char* name, const char* className);
  // Sorts the entries by name (unsigned bytes, shorter first) then class id.
  void SortEntries();

  // The object of the entry (name, classId), loaded on first use; null when
  // there is no such entry (silently) or its object cannot be loaded or has
  // another class (one error report).
  // (A LabeledString name converts to the view.)
  ObjectBase* Find(int32_t classId, std::string_view name) const;
  template <class T>
  T* FindOfClass(std::string_view name) const {
    return static_cast<T*>(Find(T::kClassId, name));
  }
  // The entry, or null; never loads.
  const BuiltinResourceEntry* FindEntry(int32_t classId, std::string_view name) const;

  const LabeledVector<BuiltinResourceEntry>& Entries() const { return entries_; }
  const LabeledString& GetPath() const { return path_; }
  // Empties the table (Find answers null again).
  void Clear();

 private:
  LabeledVector<BuiltinResourceEntry> entries_;
  LabeledString path_;
};

BuiltinResources& GetBuiltinResources();
// Builds the process-wide table (engine start-up, after the device and the
// job queue exist).
void CreateBuiltinResources();
// Empties the table and frees its storage (engine clean-up).
void DestroyBuiltinResources();

}  // namespace orrery
