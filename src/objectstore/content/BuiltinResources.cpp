/*
 * Keeps a table of built-in resources and finds their live objects by name and class. Build turns
 * each constant row into an entry with a class id and an instance id, then sorts the entries;
 * FindEntry bisects that order, and Find resolves the entry's instance id to an object. Lookups
 * need Build to have run, since an empty table answers each of them with null. One shared
 * instance, made on first use, is filled by CreateBuiltinResources and emptied by
 * DestroyBuiltinResources. The entries have no lock of their own here.
 */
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
    {1, "Surface/Lit", "ShaderAsset"},
    {2, "Surface/Lit Specular", "ShaderAsset"},
    {3, "Surface/Lit Normal Mapped", "ShaderAsset"},
    {4, "Surface/Lit Normal Mapped Specular", "ShaderAsset"},
    {5, "Surface/Lit Emissive", "ShaderAsset"},
    {6, "Surface/Lit Emissive Specular", "ShaderAsset"},
    {7, "Surface/Lit Emissive Normal Mapped", "ShaderAsset"},
    {8, "Surface/Lit Detail", "ShaderAsset"},
    {9, "Surface/Lit Vertex Colour", "ShaderAsset"},
    {10, "Surface/Per-Vertex Lit", "ShaderAsset"},
    {11, "Surface/Lit Cut-out", "ShaderAsset"},
    {12, "Surface/Lit Cut-out Specular", "ShaderAsset"},
    {13, "Surface/Lit Cut-out Normal Mapped", "ShaderAsset"},
    {14, "Surface/Lit Transparent", "ShaderAsset"},
    {15, "Surface/Lit Transparent Specular", "ShaderAsset"},
    {16, "Surface/Lit Transparent Normal Mapped", "ShaderAsset"},
    {20, "Flat/Texture", "ShaderAsset"},
    {21, "Flat/Vertex Colour", "ShaderAsset"},
    {22, "Flat/Cut-out", "ShaderAsset"},
    {23, "Flat/Transparent", "ShaderAsset"},
    {24, "Flat/Additive", "ShaderAsset"},
    {25, "Flat/Multiplied", "ShaderAsset"},
    {26, "Flat/Transparent Vertex Colour", "ShaderAsset"},
    {27, "Flat/Cut-out Two-Sided", "ShaderAsset"},
    {28, "Flat/Transparent Two-Sided", "ShaderAsset"},
    {30, "Particle/Additive", "ShaderAsset"},
    {31, "Particle/Multiplied", "ShaderAsset"},
    {32, "Particle/Blended", "ShaderAsset"},
    {33, "Particle/Premultiplied", "ShaderAsset"},
    {34, "Particle/Additive Soft", "ShaderAsset"},
    {35, "Particle/Multiplied Doubled", "ShaderAsset"},
    {36, "Particle/Opaque", "ShaderAsset"},
    {50, "Sky/Gradient", "ShaderAsset"},
    {51, "Sky/Gradient With Sun", "ShaderAsset"},
    {52, "Background/Texture", "ShaderAsset"},
    {53, "Background/Vertex Colour", "ShaderAsset"},
    {54, "Background/Gradient", "ShaderAsset"},
    {55, "Sky/Six Faces", "ShaderAsset"},
    {56, "Sky/Cube Texture", "ShaderAsset"},
    {60, "Engine/Clear By Quads", "ShaderAsset"},
    {61, "Engine/Camera Depth", "ShaderAsset"},
    {62, "Engine/Camera Depth And Normals", "ShaderAsset"},
    {63, "Engine/Shadow Caster", "ShaderAsset"},
    {64, "Engine/Shadow Caster Cut-out", "ShaderAsset"},
    {65, "Engine/Screen Copy", "ShaderAsset"},
    {66, "Engine/Flare", "ShaderAsset"},
    {67, "Engine/Glow Compose", "ShaderAsset"},
    {68, "Engine/Light Halo", "ShaderAsset"},
    {100, "Interface/Texture", "ShaderAsset"},
    {101, "Interface/Text", "ShaderAsset"},
    {102, "Interface/Rectangle", "ShaderAsset"},
    {103, "Interface/Cursor", "ShaderAsset"},
    {104, "Interface/Additive", "ShaderAsset"},
    {105, "Interface/Premultiplied", "ShaderAsset"},
    {106, "Interface/Clipped Texture", "ShaderAsset"},
    {107, "Interface/Clipped Text", "ShaderAsset"},
    {108, "Interface/Clipped Rectangle", "ShaderAsset"},
    {200, "Vegetation/Leaves", "ShaderAsset"},
    {201, "Vegetation/Bark", "ShaderAsset"},
    {202, "Vegetation/Grass", "ShaderAsset"},
    {203, "Vegetation/Billboard", "ShaderAsset"},
    {205, "Terrain/Lit", "ShaderAsset"},
    {206, "Terrain/Lit Specular", "ShaderAsset"},
    {207, "Terrain/Base Map", "ShaderAsset"},
    {209, "Terrain/Layer Base", "ShaderAsset"},
    {210, "Terrain/Layer Pass", "ShaderAsset"},
    {211, "Vegetation/Leaves Atlas", "ShaderAsset"},
    {212, "Vegetation/Bark Atlas", "ShaderAsset"},
    {213, "Vegetation/Detail Mesh", "ShaderAsset"},
    {214, "Vegetation/Detail Mesh On Ground", "ShaderAsset"},
    {208, "Surface/Per-Vertex Lit Specular", "ShaderAsset"},
    {9000, "Engine/Missing", "ShaderAsset"},
    {9001, "Preview/Normals", "ShaderAsset"},
    {9002, "Preview/Texture Coordinates", "ShaderAsset"},
    {9003, "Preview/Tangents", "ShaderAsset"},
    {10001, "White", "ImageTexture"},
    {10100, "Default Text", "MaterialAsset"},
    {10101, "Text/Default", "ShaderAsset"},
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
    {10400, "Interface Button", "ImageTexture"},
    {10401, "Interface Button Hover", "ImageTexture"},
    {10402, "Interface Button Pressed", "ImageTexture"},
    {10403, "Interface Button Focused", "ImageTexture"},
    {10404, "Interface Box", "ImageTexture"},
    {10405, "Interface Text Field", "ImageTexture"},
    {10406, "Interface Text Field Hover", "ImageTexture"},
    {10407, "Interface Text Field Focused", "ImageTexture"},
    {10408, "Interface Toggle", "ImageTexture"},
    {10409, "Interface Toggle Mark", "ImageTexture"},
    {10410, "Interface Slider Track", "ImageTexture"},
    {10411, "Interface Slider Thumb", "ImageTexture"},
    {10412, "Interface Scroll Track", "ImageTexture"},
    {10413, "Interface Scroll Thumb", "ImageTexture"},
    {10414, "Interface Window", "ImageTexture"},
    {10500, "Particle/Default", "ShaderAsset"},
    {10501, "Line/Additive", "ShaderAsset"},
    {10502, "Line/Blended", "ShaderAsset"},
    {10503, "Surface/Per-Vertex Lit Transparent", "ShaderAsset"},
    {10505, "Decal/Multiplied", "ShaderAsset"},
    {10507, "Decal/Blended", "ShaderAsset"},
    {10512, "Text/In Scene", "ShaderAsset"},
    {11000, "Default Gui Skin Holder", "ScriptBehaviourComponent"},
    {11001, "Interface Arrow Up", "ImageTexture"},
    {11002, "Interface Arrow Down", "ImageTexture"},
    {11003, "Interface Arrow Left", "ImageTexture"},
    {11004, "Interface Arrow Right", "ImageTexture"},
    {11005, "Interface Scroll Up Button", "ImageTexture"},
    {11006, "Interface Scroll Down Button", "ImageTexture"},
    {11007, "Interface Radio", "ImageTexture"},
    {11008, "Interface Radio Mark", "ImageTexture"},
    {11009, "Interface Toggle Hover", "ImageTexture"},
    {11010, "Interface Toggle Pressed", "ImageTexture"},
    {11011, "Interface Slider Thumb Hover", "ImageTexture"},
    {11012, "Interface Slider Thumb Pressed", "ImageTexture"},
    {11013, "Interface Vertical Slider Track", "ImageTexture"},
    {11014, "Interface Horizontal Scroll Track", "ImageTexture"},
    {11015, "Interface Horizontal Scroll Thumb", "ImageTexture"},
    {11016, "Interface Scroll Thumb Hover", "ImageTexture"},
    {11017, "Interface Tooltip", "ImageTexture"},
    {11018, "Interface Label Background", "ImageTexture"},
    {11019, "Interface Selection", "ImageTexture"},
    {11020, "Interface Text Cursor", "ImageTexture"},
    {11021, "Interface Window Focused", "ImageTexture"},
    {11022, "Interface Separator", "ImageTexture"},
    {11023, "Interface Checker", "ImageTexture"},
    {11024, "Interface Resize Grip", "ImageTexture"},
    {11025, "Spot Cookie", "ImageTexture"},
    {11026, "Light Falloff", "ImageTexture"},
    {11998, "Builtin Script 1", "ScriptAsset"},
    {11999, "TerrainDriver", "ScriptAsset"},
    {12000, "Builtin Script 3", "ScriptAsset"},
    {12001, "Builtin Script 4", "ScriptAsset"},
};
// Adding or removing a row must change the count constant too, or the build stops here. Build
// reserves by that constant, and it is the length that goes with the bare pointer from
// GetBuiltinResourceRows.
static_assert(sizeof(kBuiltinRows) / sizeof(kBuiltinRows[0]) == kBuiltinResourceEntryCount);

// Byte-wise unsigned comparison of NUL-terminated texts (a prefix first).
int CompareNames(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  // An empty view may hold a null data pointer, which memcmp must not be given even for zero
  // bytes, so a zero common length skips the call.
  const int result = common != 0 ? std::memcmp(a.data(), b.data(), common) : 0;
  if (result != 0) return result;
  if (a.size() == b.size()) return 0;
  // The common part is equal here, so the shorter name sorts first: "Surface/Lit" (11 bytes)
  // against "Surface/Lit Specular" (20) matches over 11 bytes and gives -1.
  return a.size() < b.size() ? -1 : 1;
}

// The single ordering shared by sorting and searching: name first, class id second. Both must use
// it, because a binary search over entries sorted in another way would miss some. The class id is
// needed as a tie-breaker since names repeat: "Default Text" is a material, a font and a texture,
// and these three lie side by side in class id order.
bool EntryLess(const BuiltinResourceEntry& entry, std::string_view name, int32_t classId) {
  const int byName = CompareNames(entry.name, name);
  if (byName != 0) return byName < 0;
  return entry.classId < classId;
}

}  // namespace

// Gives the rows in the order they are written, independent of Build and of the sorted entries.
// The pointer is to constant static data and stays valid for the whole run.
const BuiltinResourceRow* GetBuiltinResourceRows() { return kBuiltinRows; }

BuiltinResources::BuiltinResources()
    : entries_(LabeledAllocator<BuiltinResourceEntry>(kLabelBuiltinResources)), path_(kLabelBuiltinResources) {}

// Can be called again: the old entries are dropped first, so a second call replaces the table
// instead of doubling it. Entry pointers handed out earlier by FindEntry are invalid afterwards.
void BuiltinResources::Build() {
  Clear();
  // Must follow Clear, which empties the path, and come before the loop, because AddEntry passes
  // the path on to get each instance id.
  path_ = kBuiltinResourcesName;
  entries_.reserve(kBuiltinResourceEntryCount);
  for (const BuiltinResourceRow& row : kBuiltinRows) AddEntry(row.localId, row.name, row.className);
  SortEntries();
}

// Appends at the end without regard to order, so SortEntries has to run after the last addition
// and before the next lookup. Appending can also move the vector's storage, which invalidates
// entry pointers.
InstanceId BuiltinResources::AddEntry(int32_t localId, const char* name, const char* className) {
  const int32_t classId = FindClassIdByCString(className);
  ObjectStoreManager* manager = GetObjectStoreManager();
  // The path and the local id together identify the object to the manager. Without a manager the
  // entry is still added, with instance id 0, and nothing here fills the id in later; it takes
  // another Build once the manager exists.
  const InstanceId instanceId = manager != nullptr ? manager->InstanceIdForFileObject(path_, localId) : 0;
  entries_.push_back(BuiltinResourceEntry{name, classId, localId, instanceId});
  return instanceId;
}

// The sort is not stable, so two entries with the same name and the same class id would end up in
// either order, and FindEntry would return whichever came first. Each pair of name and class
// should therefore occur once.
void BuiltinResources::SortEntries() {
  std::sort(entries_.begin(), entries_.end(), [](const BuiltinResourceEntry& a, const BuiltinResourceEntry& b) {
    return EntryLess(a, b.name, b.classId);
  });
}

// Matches the class id exactly: asking with the id of a base class does not find an entry listed
// under a derived one. The result points into the vector and lasts only until the entries are next
// changed.
const BuiltinResourceEntry* BuiltinResources::FindEntry(int32_t classId, std::string_view name) const {
  // The value 0 is a dummy that the comparison ignores; the real key, name and class id, comes in
  // through the capture.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), 0, [&](const BuiltinResourceEntry& entry, int) {
    return EntryLess(entry, name, classId);
  });
  // The bisection stops at the first entry not below the key, which need not be a match. Searching
  // for "Surface/Lit B" stops at "Surface/Lit Cut-out", and the name test turns that away. The end
  // test has to come first, as the end iterator must not be dereferenced.
  if (it == entries_.end() || it->classId != classId || CompareNames(it->name, name) != 0) return nullptr;
  return &*it;
}

// Null has two meanings: a name and class pair that is not in the table returns it silently, while
// a listed entry without a usable object also reports an error.
ObjectBase* BuiltinResources::Find(int32_t classId, std::string_view name) const {
  const BuiltinResourceEntry* entry = FindEntry(classId, name);
  if (entry == nullptr) return nullptr;
  ObjectBase* object = ResolveHandle(entry->instanceId);
  // The live object is checked again because its class can differ from the one listed. A class
  // derived from the requested one is accepted, so callers may cast to the requested class.
  if (object != nullptr && IsClassDerivedFrom(object->GetClassId(), classId)) return object;
  // The second text is 44 characters long.
  ReportError(FormatString("The built-in resource \"%s\" is missing or the object has another class",
                           entry->name).CStr(),
              0, __FILE__, __LINE__, kReportError);
  return nullptr;
}

void BuiltinResources::Clear() {
  entries_.clear();
  // Clearing a vector keeps its capacity; this asks for the memory back as well.
  entries_.shrink_to_fit();
  path_.ReleaseStorage();
}

// The instance is allocated once and not deleted, so no destructor runs for it at exit and code
// running late in shutdown can still call it. It starts out empty.
BuiltinResources& GetBuiltinResources() {
  static BuiltinResources* resources = new BuiltinResources();
  return *resources;
}

void CreateBuiltinResources() { GetBuiltinResources().Build(); }

// Only the contents go; the instance remains, lookups then return null, and CreateBuiltinResources
// can fill it again.
void DestroyBuiltinResources() { GetBuiltinResources().Clear(); }

}  // namespace orrery
