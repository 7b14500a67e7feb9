#include "objectstore/content/BuiltinResources.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/text/FormatString.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/ObjectWorldNames.h"

namespace orrery {

namespace {

// The entries' allocation label (the built-in resources' own).
constexpr AllocationLabel kLabelBuiltinResources = kLabelStoredObjects;

// Local id, name, class name; in local-id order. The names are the keys that
// other code asks for (BuiltinResources.h names the ones used by name).
constexpr BuiltinResourceRow kBuiltinRows[] = {
    {1, "Builtin Shader 1", "ShaderAsset"},
    {2, "Builtin Shader 2", "ShaderAsset"},
    {3, "Builtin Shader 3", "ShaderAsset"},
    {4, "Builtin Shader 4", "ShaderAsset"},
    {5, "Builtin Shader 5", "ShaderAsset"},
    {6, "Builtin Shader 6", "ShaderAsset"},
    {7, "Builtin Shader 7", "ShaderAsset"},
    {8, "Builtin Shader 8", "ShaderAsset"},
    {9, "Builtin Shader 9", "ShaderAsset"},
    {10, "Builtin Shader 10", "ShaderAsset"},
    {11, "Builtin Shader 11", "ShaderAsset"},
    {12, "Builtin Shader 12", "ShaderAsset"},
    {13, "Builtin Shader 13", "ShaderAsset"},
    {14, "Builtin Shader 14", "ShaderAsset"},
    {15, "Builtin Shader 15", "ShaderAsset"},
    {16, "Builtin Shader 16", "ShaderAsset"},
    {20, "Builtin Shader 20", "ShaderAsset"},
    {21, "Builtin Shader 21", "ShaderAsset"},
    {22, "Builtin Shader 22", "ShaderAsset"},
    {23, "Builtin Shader 23", "ShaderAsset"},
    {24, "Builtin Shader 24", "ShaderAsset"},
    {25, "Builtin Shader 25", "ShaderAsset"},
    {26, "Builtin Shader 26", "ShaderAsset"},
    {27, "Builtin Shader 27", "ShaderAsset"},
    {28, "Builtin Shader 28", "ShaderAsset"},
    {30, "Builtin Shader 30", "ShaderAsset"},
    {31, "Builtin Shader 31", "ShaderAsset"},
    {32, "Builtin Shader 32", "ShaderAsset"},
    {33, "Builtin Shader 33", "ShaderAsset"},
    {34, "Builtin Shader 34", "ShaderAsset"},
    {35, "Builtin Shader 35", "ShaderAsset"},
    {36, "Builtin Shader 36", "ShaderAsset"},
    {50, "Builtin Shader 50", "ShaderAsset"},
    {51, "Builtin Shader 51", "ShaderAsset"},
    {52, "Builtin Shader 52", "ShaderAsset"},
    {53, "Builtin Shader 53", "ShaderAsset"},
    {54, "Builtin Shader 54", "ShaderAsset"},
    {60, "Builtin Shader 60", "ShaderAsset"},
    {61, "Builtin Shader 61", "ShaderAsset"},
    {62, "Builtin Shader 62", "ShaderAsset"},
    {63, "Builtin Shader 63", "ShaderAsset"},
    {64, "Builtin Shader 64", "ShaderAsset"},
    {65, "Builtin Shader 65", "ShaderAsset"},
    {66, "Builtin Shader 66", "ShaderAsset"},
    {67, "Builtin Shader 67", "ShaderAsset"},
    {68, "Builtin Shader 68", "ShaderAsset"},
    {100, "Builtin Shader 100", "ShaderAsset"},
    {101, "Builtin Shader 101", "ShaderAsset"},
    {102, "Builtin Shader 102", "ShaderAsset"},
    {103, "Builtin Shader 103", "ShaderAsset"},
    {104, "Builtin Shader 104", "ShaderAsset"},
    {105, "Builtin Shader 105", "ShaderAsset"},
    {200, "Builtin Shader 200", "ShaderAsset"},
    {201, "Builtin Shader 201", "ShaderAsset"},
    {202, "Builtin Shader 202", "ShaderAsset"},
    {203, "Builtin Shader 203", "ShaderAsset"},
    {205, "Builtin Shader 205", "ShaderAsset"},
    {206, "Builtin Shader 206", "ShaderAsset"},
    {207, "Builtin Shader 207", "ShaderAsset"},
    {208, "Builtin Shader 208", "ShaderAsset"},
    {9000, "Builtin Shader 9000", "ShaderAsset"},
    {9001, "Builtin Shader 9001", "ShaderAsset"},
    {9002, "Builtin Shader 9002", "ShaderAsset"},
    {9003, "Builtin Shader 9003", "ShaderAsset"},
    {10001, "White Texture", "ImageTexture"},
    {10100, "Default Text", "MaterialAsset"},
    {10101, "Default Text Shader", "ShaderAsset"},
    {10102, "Default Text", "FontAsset"},
    {10103, "Default Text", "ImageTexture"},
    {10200, "Plane Mesh", "MeshAsset"},
    {10202, "Cube Mesh", "MeshAsset"},
    {10203, "Cylinder Mesh", "MeshAsset"},
    {10204, "Capsule Mesh", "MeshAsset"},
    {10205, "Sphere Mesh", "MeshAsset"},
    {10206, "Quad Mesh", "MeshAsset"},
    {10207, "Cone Mesh", "MeshAsset"},
    {10208, "Torus Mesh", "MeshAsset"},
    {10209, "Icosphere Mesh", "MeshAsset"},
    {10300, "Default Particle Texture", "ImageTexture"},
    {10301, "Default Lit Surface", "MaterialAsset"},
    {10302, "Default Particle Surface", "MaterialAsset"},
    {10400, "Interface Texture 0", "ImageTexture"},
    {10401, "Interface Texture 1", "ImageTexture"},
    {10402, "Interface Texture 2", "ImageTexture"},
    {10403, "Interface Texture 3", "ImageTexture"},
    {10404, "Interface Texture 4", "ImageTexture"},
    {10405, "Interface Texture 5", "ImageTexture"},
    {10406, "Interface Texture 6", "ImageTexture"},
    {10407, "Interface Texture 7", "ImageTexture"},
    {10408, "Interface Texture 8", "ImageTexture"},
    {10409, "Interface Texture 9", "ImageTexture"},
    {10410, "Interface Texture 10", "ImageTexture"},
    {10411, "Interface Texture 11", "ImageTexture"},
    {10412, "Interface Texture 12", "ImageTexture"},
    {10413, "Interface Texture 13", "ImageTexture"},
    {10414, "Interface Texture 14", "ImageTexture"},
    {10500, "Builtin Shader 10500", "ShaderAsset"},
    {10501, "Builtin Shader 10501", "ShaderAsset"},
    {10502, "Builtin Shader 10502", "ShaderAsset"},
    {10503, "Builtin Shader 10503", "ShaderAsset"},
    {10505, "Builtin Shader 10505", "ShaderAsset"},
    {10507, "Builtin Shader 10507", "ShaderAsset"},
    {10512, "Builtin Shader 10512", "ShaderAsset"},
    {11000, "Default Gui Skin Holder", "ScriptBehaviourComponent"},
    {11001, "Gui Texture 1", "ImageTexture"},
    {11002, "Gui Texture 2", "ImageTexture"},
    {11003, "Gui Texture 3", "ImageTexture"},
    {11004, "Gui Texture 4", "ImageTexture"},
    {11005, "Gui Texture 5", "ImageTexture"},
    {11006, "Gui Texture 6", "ImageTexture"},
    {11007, "Gui Texture 7", "ImageTexture"},
    {11008, "Gui Texture 8", "ImageTexture"},
    {11009, "Gui Texture 9", "ImageTexture"},
    {11010, "Gui Texture 10", "ImageTexture"},
    {11011, "Gui Texture 11", "ImageTexture"},
    {11012, "Gui Texture 12", "ImageTexture"},
    {11013, "Gui Texture 13", "ImageTexture"},
    {11014, "Gui Texture 14", "ImageTexture"},
    {11015, "Gui Texture 15", "ImageTexture"},
    {11016, "Gui Texture 16", "ImageTexture"},
    {11017, "Gui Texture 17", "ImageTexture"},
    {11018, "Gui Texture 18", "ImageTexture"},
    {11019, "Gui Texture 19", "ImageTexture"},
    {11020, "Gui Texture 20", "ImageTexture"},
    {11021, "Gui Texture 21", "ImageTexture"},
    {11022, "Gui Texture 22", "ImageTexture"},
    {11023, "Gui Texture 23", "ImageTexture"},
    {11024, "Gui Texture 24", "ImageTexture"},
    {11025, "Gui Texture 25", "ImageTexture"},
    {11026, "Gui Texture 26", "ImageTexture"},
    {11998, "Builtin Script 1", "ScriptAsset"},
    {11999, "Builtin Script 2", "ScriptAsset"},
    {12000, "Builtin Script 3", "ScriptAsset"},
    {12001, "Builtin Script 4", "ScriptAsset"},
};
static_assert(sizeof(kBuiltinRows) / sizeof(kBuiltinRows[0]) == kBuiltinResourceEntryCount);

// Byte-wise unsigned comparison of NUL-terminated texts (a prefix first).
int CompareNames(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  const int result = common != 0 ? std::memcmp(a.data(), b.data(), common) : 0;
  if (result != 0) return result;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EntryLess(const BuiltinResourceEntry& entry, std::string_view name, int32_t classId) {
  const int byName = CompareNames(entry.name, name);
  if (byName != 0) return byName < 0;
  return entry.classId < classId;
}

}  // namespace

const BuiltinResourceRow* GetBuiltinResourceRows() { return kBuiltinRows; }

BuiltinResources::BuiltinResources()
    : entries_(LabeledAllocator<BuiltinResourceEntry>(kLabelBuiltinResources)), path_(kLabelBuiltinResources) {}

void BuiltinResources::Build() {
  Clear();
  path_ = kBuiltinResourcesName;
  entries_.reserve(kBuiltinResourceEntryCount);
  for (const BuiltinResourceRow& row : kBuiltinRows) AddEntry(row.localId, row.name, row.className);
  SortEntries();
}

InstanceId BuiltinResources::AddEntry(int32_t localId, const char* name, const char* className) {
  const int32_t classId = FindClassIdByCString(className);
  ObjectStoreManager* manager = GetObjectStoreManager();
  const InstanceId instanceId = manager != nullptr ? manager->InstanceIdForFileObject(path_, localId) : 0;
  entries_.push_back(BuiltinResourceEntry{name, classId, localId, instanceId});
  return instanceId;
}

void BuiltinResources::SortEntries() {
  std::sort(entries_.begin(), entries_.end(), [](const BuiltinResourceEntry& a, const BuiltinResourceEntry& b) {
    return EntryLess(a, b.name, b.classId);
  });
}

const BuiltinResourceEntry* BuiltinResources::FindEntry(int32_t classId, std::string_view name) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), 0, [&](const BuiltinResourceEntry& entry, int) {
    return EntryLess(entry, name, classId);
  });
  if (it == entries_.end() || it->classId != classId || CompareNames(it->name, name) != 0) return nullptr;
  return &*it;
}

ObjectBase* BuiltinResources::Find(int32_t classId, std::string_view name) const {
  const BuiltinResourceEntry* entry = FindEntry(classId, name);
  if (entry == nullptr) return nullptr;
  ObjectBase* object = ResolveHandle(entry->instanceId);
  if (object != nullptr && IsClassDerivedFrom(object->GetClassId(), classId)) return object;
  // The second text is 44 characters long.
  ReportError(FormatString("The built-in resource \"%s\" is missing or the object has another class",
                           entry->name).CStr(),
              0, __FILE__, __LINE__, kReportError);
  return nullptr;
}

void BuiltinResources::Clear() {
  entries_.clear();
  entries_.shrink_to_fit();
  path_.ReleaseStorage();
}

BuiltinResources& GetBuiltinResources() {
  static BuiltinResources* resources = new BuiltinResources();
  return *resources;
}

void CreateBuiltinResources() { GetBuiltinResources().Build(); }

void DestroyBuiltinResources() { GetBuiltinResources().Clear(); }

}  // namespace orrery
