/*
 * Turns the curves of clips into places that can be written, and writes blended values there.
 * CollectCurveKeys gives each distinct key an index, BindKeys resolves the keys and renumbers
 * them, and LinkStateCurves then fills a state's curve table by those new numbers, so the three
 * must run in that order. From then on one index names the same value in the key map, the target
 * list and the curve tables. WriteBoundTarget stores one value in its target, and
 * ComputeLayerWeights works out how much each state contributes.
 */
#include "animation/playback/CurveBinding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "animation/AnimationNames.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/StoredNames.h"
#include "core/math/Quaternion.h"
#include "core/math/SharedMathHelpers.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ObjectLookups.h"
#include "core/transform/TransformComponent.h"
#include "render/RendererBase.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptRuntimeApi.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {

namespace {

// The meta flag that marks a one-byte integer field as a switch.
constexpr uint32_t kByteSwitchMetaFlag = 0x100;

// Only the animated entity and its descendants are reachable: a path that
// climbs ("..") or starts from the roots ("/") binds nothing.
bool IsPathInsideHierarchy(std::string_view path) {
  if (!path.empty() && path.front() == '/') return false;
  size_t start = 0;
  // The bound includes path.size(), so the empty piece after a trailing slash is visited too. Only
  // a whole ".." segment is refused: "a/../b" fails at its second piece, while "a..b" passes.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// An empty path means the root itself; a refused path gives null.
TransformComponent* ResolvePath(TransformComponent* root, std::string_view path) {
  if (path.empty()) return root;
  if (!IsPathInsideHierarchy(path)) return nullptr;
  return root->FindByPath(path);
}

template <class Binding>
uint32_t CachedHash(Binding& binding, std::string_view attribute, int32_t classId) {
  // Zero marks a hash not yet computed, which works because ComputeCurveKeyHash never returns 0.
  // The binding's path, attribute and class must not change while the hash is kept.
  if (binding.bindingHash == 0) {
    binding.bindingHash = static_cast<int32_t>(ComputeCurveKeyHash(binding.path.View(), attribute, classId));
  }
  return static_cast<uint32_t>(binding.bindingHash);
}

// Builds the key of a rotation, position or scale curve, whose attribute follows from the kind.
// The path is a view into the binding, so the key must not outlive the clip's lists.
template <class Binding>
CurveKey TransformKey(Binding& binding, int32_t kind) {
  CurveKey key;
  key.path = binding.path.View();
  key.classId = kBindTransformClassId;
  key.attribute = TransformAttributeOf(kind);
  key.hash = CachedHash(binding, key.attribute, key.classId);
  return key;
}

CurveKey FloatKey(FloatCurveBinding& binding) {
  CurveKey key;
  key.path = binding.path.View();
  key.classId = binding.classId;
  key.attribute = binding.attribute.View();
  // The script is part of the key but not of the hash, so keys differing only in their script
  // share a hash.
  key.script = binding.script.instanceId;
  key.hash = CachedHash(binding, key.attribute, key.classId);
  return key;
}

// Visits the key and curve of every entry of the clip's four lists, in
// the order rotation, position, scale, float.
template <class Visit>
void ForEachCurve(KeyframeClipAsset& clip, Visit visit) {
  for (QuaternionCurveBinding& binding : clip.RotationCurves())
    visit(TransformKey(binding, kTargetRotation), static_cast<const void*>(&binding.curve), binding.curve.KeyCount());
  for (Vector3CurveBinding& binding : clip.PositionCurves())
    visit(TransformKey(binding, kTargetPosition), static_cast<const void*>(&binding.curve), binding.curve.KeyCount());
  for (Vector3CurveBinding& binding : clip.ScaleCurves())
    visit(TransformKey(binding, kTargetScale), static_cast<const void*>(&binding.curve), binding.curve.KeyCount());
  for (FloatCurveBinding& binding : clip.FloatCurves())
    visit(FloatKey(binding), static_cast<const void*>(&binding.curve), binding.curve.KeyCount());
}

bool IsTransformKind(int32_t kind) {
  return kind == kTargetRotation || kind == kTargetPosition || kind == kTargetScale;
}

// The material part of an attribute: "[n]." prefix, property name, and the
// optional component suffix.
PropertyBinding BindMaterialAttribute(std::string_view attribute) {
  // Splits the attribute from left to right. "[2]._Color.g" gives material index 2, property
  // "_Color" and vector component 1; "_Glow" alone gives material 0 and a plain float.
  PropertyBinding result;
  int32_t materialIndex = 0;
  std::string_view rest = attribute;
  if (!rest.empty() && rest.front() == '[') {
    const size_t dot = rest.find('.');
    // A bracket with no dot after it leaves no property to name, so nothing is bound.
    if (dot == std::string_view::npos) return result;
    // The decimal number after "[" (digits only; bounded so it cannot
    // overflow).
    int64_t number = 0;
    bool any = false;
    for (size_t i = 1; i < dot && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      // Clamping at every digit keeps the next multiplication by ten well inside 64 bits. An
      // oversized index ends as INT32_MAX, which the material count test in WriteBoundTarget turns
      // away.
      number = std::min<int64_t>(number * 10 + (rest[i] - '0'), INT32_MAX);
      any = true;
    }
    // Brackets without a leading digit select material 0.
    materialIndex = any ? static_cast<int32_t>(number) : 0;
    rest = rest.substr(dot + 1);
  }
  std::string_view property = rest;
  std::string_view suffix;
  const size_t dot = rest.find('.');
  if (dot != std::string_view::npos) {
    property = rest.substr(0, dot);
    suffix = rest.substr(dot + 1);
  }
  if (property.empty()) return result;
  int32_t kind = kTargetMaterialFloat;
  int32_t component = 0;
  if (dot != std::string_view::npos) {
    // A dot with nothing after it is refused, which also makes suffix.front() valid below.
    if (suffix.empty()) return result;
    // Taken from the end of the whole attribute, since the axis of a texture transform comes last.
    const bool lastIsX = attribute.back() == 'x';
    // The first letter of the suffix decides the kind, and colour and axis letters are equal: "r"
    // and "x" are component 0, "a" and "w" component 3.
    switch (suffix.front()) {
      case 'a':
      case 'w':
        kind = kTargetMaterialVectorComponent;
        component = 3;
        break;
      case 'b':
      case 'z':
        kind = kTargetMaterialVectorComponent;
        component = 2;
        break;
      case 'g':
      case 'y':
        kind = kTargetMaterialVectorComponent;
        component = 1;
        break;
      case 'x':
        kind = kTargetMaterialVectorComponent;
        component = 0;
        break;
      case 'r':
        // A lone "r" is the red component; a longer suffix starting with r is the texture
        // rotation, written through SetTextureRotation.
        kind = suffix.size() == 1 ? kTargetMaterialVectorComponent : kTargetMaterialTextureFloat;
        component = 0;
        break;
      case 'o':
        kind = kTargetMaterialTextureTransform;
        // Texture transforms use four slots: scale x and y are 0 and 1, offset x and y are 2 and
        // 3. A suffix "offset.x" starts with o and ends in x, so it gets 2.
        component = lastIsX ? 2 : 3;
        break;
      case 's':
        kind = kTargetMaterialTextureTransform;
        component = lastIsX ? 0 : 1;
        break;
      default:
        return result;
    }
  }
  // The property view need not end in a null character, so it is copied to a string before the id
  // lookup.
  const std::string name(property);
  result.bound = true;
  result.kind = kind;
  result.component = component;
  result.materialIndex = materialIndex;
  result.propertyId = PropertyNameId(name.c_str()).index;
  return result;
}

// Every field of a layout with its dotted path.
template <class Visit>
void ForEachLayoutField(const FieldLayoutNode& root, Visit visit) {
  struct Item {
    const FieldLayoutNode* node;
    std::string path;
  };
  std::vector<Item> stack;
  // Children are pushed last to first so that they are popped in layout order, each parent before
  // its children. The root's name is left out of the paths: a field b inside a is visited as
  // "a.b".
  for (size_t i = root.ChildCount(); i-- > 0;) stack.push_back({&root.Child(i), root.Child(i).fieldName.CStr()});
  while (!stack.empty()) {
    // The item is moved out before the pop because the pushes below may reallocate the stack.
    Item item = std::move(stack.back());
    stack.pop_back();
    visit(*item.node, item.path);
    for (size_t i = item.node->ChildCount(); i-- > 0;) {
      const FieldLayoutNode& child = item.node->Child(i);
      stack.push_back({&child, item.path + "." + child.fieldName.CStr()});
    }
  }
}

// Picks out the fields a curve can drive. A byte counts only with the switch flag; for other types
// kTargetNone keeps the field out of the cache in BindProperty.
int32_t FieldKindOf(const FieldLayoutNode& node) {
  const std::string_view type = node.typeName.View();
  if (type == kFloat32TypeName) return kTargetFloat;
  if (type == kBoolTypeName) return kTargetBool;
  if (type == kUInt8TypeName && (node.metaFlags & kByteSwitchMetaFlag) != 0) return kTargetBool;
  return kTargetNone;
}

}  // namespace

// Mixes path, attribute and class by exclusive or and lifts results of 0 and 1 to 2, which leaves
// 0 free as the "not computed" mark of CachedHash.
uint32_t ComputeCurveKeyHash(std::string_view path, std::string_view attribute, int32_t classId) {
  const uint32_t hash = ElfHash(path) ^ ElfHash(attribute) ^ static_cast<uint32_t>(classId);
  return hash < 2 ? 2 : hash;
}

// These are the same names BindProperty compares against, so a key built from a transform kind
// finds its way back to that kind.
std::string_view TransformAttributeOf(int32_t kind) {
  switch (kind) {
    case kTargetRotation:
      return kRotationPropertyAltName;
    case kTargetPosition:
      return kPositionPropertyAltName;
    case kTargetScale:
      return kScalePropertyAltName;
    default:
      return {};
  }
}

// The counter rises only for keys not seen before. Starting at 0, a clip with keys A and B uses 0
// and 1, and a second clip with B and C adds C as 2. BindKeys relies on these numbers having no
// gaps, so the counter must start equal to the map's size. The keys view strings inside the clips,
// which must stay alive with the map.
void CollectCurveKeys(CurveKeyMap& map, KeyframeClipAsset& clip, int32_t& counter) {
  ForEachCurve(clip, [&](const CurveKey& key, const void*, uint32_t) {
    if (map.emplace(key, counter).second) ++counter;
  });
}

ComponentBase* CurveBindingContext::FindTargetComponent(TransformComponent* transform, int32_t classId,
                                                        InstanceId script) {
  if (classId == kBindTransformClassId) return transform;
  EntityObject* entity = transform->GetEntity();
  if (entity == nullptr) return nullptr;
  // Material keys lead to the entity's renderer, through which the material is reached at write
  // time.
  if (classId == kBindMaterialClassId) return entity->FindComponentOfClass(kBindRendererClassId);
  if (classId == kBindScriptBehaviourClassId) {
    // A script key must say which script it means, because an entity may carry several behaviours.
    // Among behaviours of the same script the first one is taken.
    if (script == 0) return nullptr;
    for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
      auto* behaviour = ObjectCast<ScriptBehaviourComponent>(entity->GetComponentAt(i));
      if (behaviour == nullptr) continue;
      ScriptAsset* asset = behaviour->ResolveScriptAsset();
      if (asset != nullptr && asset->GetInstanceId() == script) return behaviour;
    }
    return nullptr;
  }
  return entity->FindComponentOfClass(classId);
}

// Finds a float or bool field of a script object, directly or inside nested structs. The result
// holds the field record, not an address, because the object is looked up again for each write.
PropertyBinding CurveBindingContext::BindScriptField(ComponentBase* component, std::string_view attribute) {
  PropertyBinding result;
  auto* behaviour = ObjectCast<ScriptBehaviourComponent>(component);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (behaviour == nullptr || attribute.empty() || api.ScriptApiClassNextField == nullptr) return result;
  constexpr int kScriptTypeBool = 0x02;
  constexpr int kScriptTypeFloat = 0x0c;
  constexpr int kScriptTypeStruct = 0x11;
  constexpr uint32_t kScriptFieldStatic = 0x10;
  // A struct's field offsets count from a boxed value's start, past the
  // object header of two words.
  constexpr uint32_t kBoxedValueHeader = 2 * sizeof(void*);
  const size_t firstDot = attribute.find('.');
  const std::string name(attribute.substr(0, firstDot));
  // The class and its bases, nearest first; a derived field hides a base
  // field of the same name. The chain of a loaded class is finite.
  ScriptField* top = nullptr;
  for (ScriptClass* klass = behaviour->GetScriptClass(); klass != nullptr && top == nullptr;
       klass = api.ScriptApiClassGetParent(klass)) {
    // The field iterator starts from null again for each class in the chain.
    void* iterator = nullptr;
    while (ScriptField* field = api.ScriptApiClassNextField(klass, &iterator)) {
      const char* fieldName = api.ScriptApiFieldGetName(field);
      if (fieldName != nullptr && name == fieldName) {
        top = field;
        break;
      }
    }
  }
  // A static field does not belong to the bound object, so it is not a target.
  if (top == nullptr || (api.ScriptApiFieldGetFlags(top) & kScriptFieldStatic) != 0) return result;
  int type = api.ScriptApiTypeGetKind(api.ScriptApiFieldGetType(top));
  if (firstDot == std::string_view::npos) {
    if (type != kScriptTypeFloat && type != kScriptTypeBool) return result;
    result.bound = true;
    result.location = top;
    result.kind = type == kScriptTypeFloat ? kTargetScriptFloat : kTargetScriptBool;
    return result;
  }
  // A dotted path walks into struct fields only: a field holding a
  // reference leads out of the script object, and a float or bool has no
  // fields a curve may name.
  if (type != kScriptTypeStruct) return result;
  ScriptClass* structClass = api.ScriptApiTypeGetClass(api.ScriptApiFieldGetType(top));
  if (structClass == nullptr) return result;
  uint32_t alignment = 0;
  const int32_t valueSize = api.ScriptApiClassValueSize(structClass, &alignment);
  // WriteBoundTarget reads the whole struct into a fixed buffer of kMaxScriptStructBytes, so a
  // larger struct must not bind.
  if (valueSize <= 0 || valueSize > kMaxScriptStructBytes) return result;
  int64_t offset = 0;
  size_t start = firstDot + 1;
  // Each round resolves one segment and adds its offset. For "pos.y" on a 64-bit system, with y
  // reported at offset 20, the 16 bytes of header are subtracted and offset becomes 4.
  while (true) {
    if (type != kScriptTypeStruct || structClass == nullptr) return result;
    const size_t dot = attribute.find('.', start);
    const std::string segment(attribute.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                                     : dot - start));
    if (segment.empty()) return result;
    ScriptField* field = api.ScriptApiClassGetFieldByName(structClass, segment.c_str());
    if (field == nullptr || (api.ScriptApiFieldGetFlags(field) & kScriptFieldStatic) != 0) return result;
    const uint32_t fieldOffset = api.ScriptApiFieldGetOffset(field);
    // Without this test the unsigned subtraction below could wrap to a huge offset.
    if (fieldOffset < kBoxedValueHeader) return result;
    offset += fieldOffset - kBoxedValueHeader;
    ScriptType* fieldType = api.ScriptApiFieldGetType(field);
    type = api.ScriptApiTypeGetKind(fieldType);
    // The leaf's type is already stored in type here; the checks after the loop depend on it.
    if (dot == std::string_view::npos) break;
    structClass = type == kScriptTypeStruct ? api.ScriptApiTypeGetClass(fieldType) : nullptr;
    start = dot + 1;
  }
  const int64_t leafSize = type == kScriptTypeFloat ? 4 : 1;
  // The leaf has to end inside the struct: a float at offset 4 of a 12-byte struct ends at 8 and
  // fits.
  if ((type != kScriptTypeFloat && type != kScriptTypeBool) || offset + leafSize > valueSize) return result;
  result.bound = true;
  result.location = top;
  result.kind = type == kScriptTypeFloat ? kTargetScriptNestedFloat : kTargetScriptNestedBool;
  // For nested script targets, component carries the byte offset and propertyId the struct's size;
  // WriteBoundTarget reads them in that sense.
  result.component = static_cast<int32_t>(offset);
  result.propertyId = valueSize;
  return result;
}

// Resolves an attribute on a component already found. Transforms, materials and scripts have their
// own rules; other classes go through a table of field offsets. A null component or unknown
// attribute gives an unbound result.
PropertyBinding CurveBindingContext::BindProperty(int32_t classId, ComponentBase* component,
                                                  std::string_view attribute) {
  PropertyBinding result;
  if (component == nullptr) return result;
  if (classId == kBindTransformClassId) {
    auto* transform = static_cast<TransformComponent*>(component);
    if (attribute == kRotationPropertyAltName) {
      result = {true, nullptr, kTargetRotation};
    } else if (attribute == kPositionPropertyAltName) {
      result = {true, nullptr, kTargetPosition};
    } else if (attribute == kScalePropertyAltName) {
      result = {true, nullptr, kTargetScale};
    }
    // The transform writes through its setters; the location names it.
    if (result.bound) result.location = transform;
    return result;
  }
  if (classId == kBindMaterialClassId) return BindMaterialAttribute(attribute);
  if (classId == kBindScriptBehaviourClassId) return BindScriptField(component, attribute);

  // Offsets belong to the component's own class: a key of a base class may
  // find components of different derived classes.
  const int32_t layoutClass = component->GetClassId();
  // The layout is built from the first component of a class and reused for later ones, so only the
  // offsets are cached and never an address.
  auto cached = fieldCache_.find(layoutClass);
  if (cached == fieldCache_.end()) {
    FieldLayoutNode root;
    BuildObjectFieldLayout(*component, root, 0);
    std::unordered_map<std::string, FieldEntry> fields;
    ForEachLayoutField(root, [&](const FieldLayoutNode& node, const std::string& path) {
      const int32_t kind = FieldKindOf(node);
      // Fields of unsupported type or with a negative offset are left out. If a path occurs twice,
      // emplace keeps the first.
      if (kind != kTargetNone && node.byteOffset >= 0) fields.emplace(path, FieldEntry{node.byteOffset, kind});
    });
    cached = fieldCache_.emplace(layoutClass, std::move(fields)).first;
  }
  const auto field = cached->second.find(std::string(attribute));
  if (field == cached->second.end()) return result;
  result.bound = true;
  result.kind = field->second.kind;
  // This address points into the component itself, so the binding is valid only while that
  // component lives.
  result.location = reinterpret_cast<uint8_t*>(component) + field->second.offset;
  return result;
}

// Binds one value without a key map. On failure out is left empty. The material output is written
// only for material kinds, and out.materialTarget is not set, so the caller must pass that
// material on itself.
bool CurveBindingContext::BindSingle(std::string_view path, int32_t classId, std::string_view attribute,
                                     TransformComponent* root, BoundTarget& out, MaterialTarget& material,
                                     InstanceId script) {
  out = BoundTarget{};
  if (root == nullptr) return false;
  TransformComponent* transform = ResolvePath(root, path);
  if (transform == nullptr) return false;
  ComponentBase* component = FindTargetComponent(transform, classId, script);
  const PropertyBinding binding = BindProperty(classId, component, attribute);
  if (!binding.bound) return false;
  out.location = binding.location;
  out.kind = binding.kind;
  out.target = component;
  out.propertyId = binding.propertyId;
  out.component = binding.component;
  if (IsMaterialKind(binding.kind)) {
    material = MaterialTarget{binding.materialIndex, static_cast<RendererBase*>(component)};
  }
  return true;
}

void CurveBindingContext::BindKeys(CurveKeyMap& map, TransformComponent* root, std::vector<BoundTarget>& targets,
                                   std::vector<MaterialTarget>& materials,
                                   std::vector<TransformComponent*>& animatedTransforms, uint32_t& changeMask) {
  // Expects the map's indexes to run from 0 to size - 1 without gaps. All output lists start over,
  // so indexes from an earlier call no longer apply.
  targets.assign(map.size(), BoundTarget{});
  materials.clear();
  animatedTransforms.clear();
  changeMask = 0;
  if (root == nullptr) {
    map.clear();
    targets.clear();
    return;
  }
  // Old index -> new index (-1 dropped); keys that reach an already bound
  // value take that value's index.
  std::vector<int32_t> remap(map.size(), -1);
  // Visit the keys in target-index order, so that the first key of a value
  // keeps it.
  std::vector<CurveKeyMap::iterator> byIndex(map.size(), map.end());
  // These iterators stay valid because the map is not erased from until the visiting loop is done.
  for (auto it = map.begin(); it != map.end(); ++it) byIndex[static_cast<size_t>(it->second)] = it;
  std::map<std::tuple<const void*, const void*, int32_t, int32_t, int32_t, int32_t>, int32_t> values;
  std::vector<BoundTarget> kept;
  std::vector<TransformComponent*> marked;
  for (size_t index = 0; index < byIndex.size(); ++index) {
    const CurveKey& key = byIndex[index]->first;
    TransformComponent* transform = ResolvePath(root, key.path);
    if (transform == nullptr) continue;
    ComponentBase* component = FindTargetComponent(transform, key.classId, key.script);
    const PropertyBinding binding = BindProperty(key.classId, component, key.attribute);
    if (!binding.bound) continue;
    BoundTarget target;
    target.location = binding.location;
    target.kind = binding.kind;
    target.target = component;
    target.propertyId = binding.propertyId;
    target.component = binding.component;
    int32_t materialIndex = -1;
    if (IsMaterialKind(binding.kind)) {
      const MaterialTarget pair{binding.materialIndex, static_cast<RendererBase*>(component)};
      // Curves on the same material slot of one renderer share an entry. An index is kept rather
      // than a pointer, since the vector may still grow.
      auto found = std::find(materials.begin(), materials.end(), pair);
      if (found == materials.end()) {
        materials.push_back(pair);
        found = materials.end() - 1;
      }
      materialIndex = static_cast<int32_t>(found - materials.begin());
      target.materialTarget = materialIndex;
    }
    // A value is its owner and its place in it: the component, then the
    // field address (or the script's field record; none for materials,
    // told apart by property and component).
    const auto value = std::make_tuple(static_cast<const void*>(component), static_cast<const void*>(binding.location),
                                       binding.kind, materialIndex, binding.propertyId, binding.component);
    const auto existing = values.find(value);
    if (existing != values.end()) {
      // If key 1 fails to bind and key 2 reaches the same value as key 0, remap becomes {0, -1, 0}
      // and a single target is kept.
      remap[index] = existing->second;
      continue;
    }
    const int32_t newIndex = static_cast<int32_t>(kept.size());
    values.emplace(value, newIndex);
    remap[index] = newIndex;
    kept.push_back(target);
    if (IsTransformKind(binding.kind)) {
      // The mask is the union over all bound transforms, so it tells which kinds of change occur
      // but not on which transform.
      changeMask |= binding.kind == kTargetRotation   ? kTransformChangedRotation
                    : binding.kind == kTargetPosition ? kTransformChangedPosition
                                                      : kTransformChangedScale;
      if (std::find(marked.begin(), marked.end(), transform) == marked.end()) marked.push_back(transform);
    }
  }
  targets = std::move(kept);
  for (auto it = map.begin(); it != map.end();) {
    // The stored number is still the old index here and is replaced in the same step, so each
    // entry must be visited exactly once.
    const int32_t newIndex = remap[static_cast<size_t>(it->second)];
    if (newIndex < 0) {
      it = map.erase(it);
    } else {
      it->second = newIndex;
      ++it;
    }
  }
  // The topmost animated transforms: those without an animated ancestor
  // below the root. Each walk is bounded by the hierarchy's depth.
  for (TransformComponent* transform : marked) {
    bool covered = false;
    for (TransformComponent* parent = transform->GetParent(); parent != nullptr && !covered;
         parent = parent->GetParent()) {
      // The parent is tested before the root check, so an animated root covers everything beneath
      // it. With hips and spine animated, and spine under hips, only hips is listed.
      if (std::find(marked.begin(), marked.end(), parent) != marked.end()) covered = true;
      if (parent == root) break;
    }
    if (!covered) animatedTransforms.push_back(transform);
  }
}

// Stores one blended value. The array must hold four floats for a rotation, three for a position
// or scale, and one for the other kinds. The material pair is needed only for material kinds.
// Start a run of writes with lastObject null.
void WriteBoundTarget(const BoundTarget& target, const MaterialTarget* material, const float* value,
                      ObjectBase*& lastObject) {
  switch (target.kind) {
    case kTargetRotation: {
      auto* transform = static_cast<TransformComponent*>(target.location);
      Quaternion q(value[0], value[1], value[2], value[3]);
      // Blending does not keep quaternions at unit length, so the result is normalized. A length
      // near zero has no usable direction and becomes the identity, which also avoids dividing by
      // zero.
      const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
      q = length < kRotationNormalizeEpsilon ? Quaternion(0, 0, 0, 1)
                                              : Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
      transform->SetLocalRotationNoNotify(q);
      return;
    }
    case kTargetPosition:
      static_cast<TransformComponent*>(target.location)
          ->SetLocalPositionNoNotify(Vector3(value[0], value[1], value[2]));
      return;
    case kTargetScale:
      static_cast<TransformComponent*>(target.location)->SetLocalScaleNoNotify(Vector3(value[0], value[1], value[2]));
      return;
    case kTargetFloat:
    case kTargetBool:
      // AfterLoad runs when the writes move on to another object, so consecutive writes to one
      // component share a single call. For targets A, A, B it runs on A once B arrives; B is left
      // in lastObject, and the caller must finish it.
      if (lastObject != nullptr && lastObject != target.target) lastObject->AfterLoad(0);
      lastObject = target.target;
      // A bool is set when the value lies farther from zero than the threshold on either side, so
      // the sign does not matter.
      if (target.kind == kTargetFloat) {
        *static_cast<float*>(target.location) = value[0];
      } else {
        *static_cast<uint8_t*>(target.location) =
            (value[0] > kBoolTargetThreshold || value[0] < -kBoolTargetThreshold);
      }
      return;
    case kTargetScriptFloat:
    case kTargetScriptBool: {
      // The script object is found anew on every write (the collector may
      // have moved it) and written through the runtime.
      auto* behaviour = static_cast<ScriptBehaviourComponent*>(target.target);
      ScriptObject* object = behaviour != nullptr ? behaviour->GetBoundScriptObject() : nullptr;
      const ScriptRuntimeApi& api = GetScriptRuntimeApi();
      // A behaviour with no live script object, or a runtime without the setter, skips the write.
      if (object == nullptr || api.ScriptApiFieldSetValue == nullptr) return;
      auto* field = static_cast<ScriptField*>(target.location);
      if (target.kind == kTargetScriptFloat) {
        float scalar = value[0];
        api.ScriptApiFieldSetValue(object, field, &scalar);
      } else {
        uint8_t flag = (value[0] > kBoolTargetThreshold || value[0] < -kBoolTargetThreshold) ? 1 : 0;
        api.ScriptApiFieldSetValue(object, field, &flag);
      }
      return;
    }
    case kTargetScriptNestedFloat:
    case kTargetScriptNestedBool: {
      // The whole struct field is read, the one value patched and the
      // struct written back, all through the runtime.
      auto* behaviour = static_cast<ScriptBehaviourComponent*>(target.target);
      ScriptObject* object = behaviour != nullptr ? behaviour->GetBoundScriptObject() : nullptr;
      const ScriptRuntimeApi& api = GetScriptRuntimeApi();
      // The size and offset rules of BindScriptField are checked again, because the runtime is
      // about to fill a fixed buffer on the stack.
      if (object == nullptr || api.ScriptApiFieldSetValue == nullptr || api.ScriptApiFieldGetValue == nullptr ||
          target.propertyId <= 0 || target.propertyId > kMaxScriptStructBytes || target.component < 0) {
        return;
      }
      auto* field = static_cast<ScriptField*>(target.location);
      alignas(16) unsigned char buffer[kMaxScriptStructBytes];
      api.ScriptApiFieldGetValue(object, field, buffer);
      if (target.kind == kTargetScriptNestedFloat) {
        const float scalar = value[0];
        // Copied bytewise because the buffer is raw storage and the offset comes from the script's
        // layout.
        std::memcpy(buffer + target.component, &scalar, sizeof(scalar));
      } else {
        buffer[target.component] = (value[0] > kBoolTargetThreshold || value[0] < -kBoolTargetThreshold) ? 1 : 0;
      }
      api.ScriptApiFieldSetValue(object, field, buffer);
      return;
    }
    default:
      break;
  }
  // Material kinds leave the first switch through its default and are handled here. The material
  // count is read on every write, since the renderer's list may have shrunk after binding.
  if (!IsMaterialKind(target.kind) || material == nullptr || material->renderer == nullptr ||
      material->materialIndex >= material->renderer->GetMaterialCount()) {
    return;
  }
  // The value goes to the renderer's own instance of the material, not to the asset in its slot.
  MaterialAsset* instance =
      ObjectCast<MaterialAsset>(material->renderer->GetOwnMaterialInstance(material->materialIndex, true));
  if (instance == nullptr) return;
  switch (target.kind) {
    case kTargetMaterialFloat:
      instance->SetFloat(target.propertyId, value[0]);
      break;
    case kTargetMaterialVectorComponent:
      instance->SetColorComponent(target.propertyId, target.component, value[0]);
      break;
    case kTargetMaterialTextureFloat:
      instance->SetTextureRotation(target.propertyId, value[0]);
      break;
    case kTargetMaterialTextureTransform:
      instance->SetTextureTransformParam(target.propertyId, target.component, value[0]);
      break;
    default:
      break;
  }
}

CurveBindingContext& GetCurveBindingContext() {
  // Built on the first call and kept for the life of the process, so the field offsets it caches
  // are shared by all callers.
  static CurveBindingContext context;
  return context;
}

// Points the state's table at the clip's curves, one slot per target. The table must be at least
// as long as targets and cleared beforehand, since null means a free slot.
void LinkStateCurves(const CurveKeyMap& map, KeyframeClipAsset& clip, const std::vector<BoundTarget>& targets,
                     AnimationPlaybackState& state) {
  const void** table = const_cast<const void**>(state.CurveTable());
  if (table == nullptr) return;
  ForEachCurve(clip, [&](const CurveKey& key, const void* curve, uint32_t keyCount) {
    // A curve with fewer than two keys is not linked, and its slot stays free for a later curve.
    if (keyCount < 2) return;
    // Keys that BindKeys dropped are no longer in the map, so their curves are passed over.
    const auto found = map.find(key);
    if (found == map.end()) return;
    const size_t index = static_cast<size_t>(found->second);
    if (index >= targets.size() || table[index] != nullptr) return;  // the clip's first curve drives it
    const BoundTarget& target = targets[index];
    // The mask applies to transform values only, and for those kinds the target component is the
    // transform itself, which makes the cast valid.
    if (IsTransformKind(target.kind) && !state.IsTransformInMask(static_cast<TransformComponent*>(target.target))) {
      return;
    }
    table[index] = curve;
  });
}

// Computes each state's share of the final pose. The states must come sorted by layer, highest
// first, and a state that is not eligible gets 0. Both working arrays live on the stack for small
// counts and on the heap beyond that.
void ComputeLayerWeights(AnimationPlaybackState* const* states, int32_t count, const bool* eligible, float* out) {
  if (count <= 0) return;
  // Groups of consecutive eligible states of one layer; at most one group
  // per state.
  constexpr int32_t kStackGroups = 64;
  float stackSums[kStackGroups];
  std::unique_ptr<float[]> heapSums;
  float* sums = stackSums;
  if (count + 1 > kStackGroups) {
    heapSums.reset(new float[static_cast<size_t>(count) + 1]);
    sums = heapSums.get();
  }
  int32_t group = 0;
  // Starting from the first state's own layer puts that state in group 0.
  int32_t previousLayer = states[0]->GetLayer();
  sums[0] = 0.0f;
  int32_t stackGroupOf[kStackGroups];
  std::unique_ptr<int32_t[]> heapGroupOf;
  int32_t* groupOf = stackGroupOf;
  if (count > kStackGroups) {
    heapGroupOf.reset(new int32_t[static_cast<size_t>(count)]);
    groupOf = heapGroupOf.get();
  }
  for (int32_t i = 0; i < count; ++i) {
    const AnimationPlaybackState& state = *states[i];
    groupOf[i] = -1;
    if (eligible[i]) {
      if (state.GetLayer() != previousLayer) {
        ++group;
        sums[group] = 0.0f;
      }
      sums[group] += state.GetWeight();
      groupOf[i] = group;
    }
    previousLayer = state.GetLayer();
  }
  // Higher layers take their share first.
  float remaining = 1.0f;
  for (int32_t k = 0; k <= group; ++k) {
    const float sum = sums[k];
    // Take weight 0.25 on the upper layer and two states of weight 1 below. The upper sum 0.25
    // gives scale 1 and leaves 0.75; the lower sum 2 gives scale 0.375 and leaves nothing. The
    // shares are 0.25, 0.375 and 0.375.
    const float scale = remaining / std::max(sum, 1.0f);
    // A layer whose weights add up to 1 or more leaves nothing for those beneath it; the clamp
    // keeps the rest from going negative.
    remaining = std::max(remaining * (1.0f - sum), 0.0f);
    // From here on sums holds each group's scale instead of its sum.
    sums[k] = scale;
  }
  float total = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    out[i] = groupOf[i] >= 0 ? states[i]->GetWeight() * sums[groupOf[i]] : 0.0f;
    total += out[i];
  }
  // The shares are stretched to add up to 1, so a lone state of weight 0.5 still counts in full. A
  // total near zero gives all zeros rather than a division by a tiny number.
  if (total > AnimationPlaybackState::kWeightEpsilon) {
    for (int32_t i = 0; i < count; ++i) out[i] /= total;
  } else {
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
  }
}

}  // namespace orrery
