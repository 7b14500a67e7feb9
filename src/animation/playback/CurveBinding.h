// Curve binding and pose blending: the curves of a clip player's clips are
// bound once to the values they drive in the player's hierarchy (a
// transform's rotation, position or scale; a float or bool field of a
// component; a material property of a renderer), then blended by weight and
// layer on every apply and written there.
//
// A curve is addressed by a key: (path, class id, attribute, script). Two
// curves with equal keys drive one target. Two different keys that reach
// the same value (the same field through two paths that name one
// transform) are merged too: the first key's target drives the value and
// the later key is pointed at it, so one apply never writes a value twice.
// Within one clip, the first curve of a key drives it; later curves of that
// key in the same clip are ignored.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/CoreTypes.h"

namespace orrery {

class AnimationPlaybackState;
class KeyframeClipAsset;
class ComponentBase;
class ObjectBase;
class RendererBase;
class TransformComponent;

// Target kinds.
inline constexpr int32_t kTargetNone = 0;
inline constexpr int32_t kTargetFloat = 1;
inline constexpr int32_t kTargetRotation = 2;
inline constexpr int32_t kTargetPosition = 3;
inline constexpr int32_t kTargetScale = 4;
inline constexpr int32_t kTargetBool = 5;
inline constexpr int32_t kTargetMaterialFloat = 6;
inline constexpr int32_t kTargetMaterialVectorComponent = 7;
inline constexpr int32_t kTargetMaterialTextureFloat = 8;
inline constexpr int32_t kTargetMaterialTextureTransform = 9;
// A float or bool field of a script behaviour's script object: the object
// may move in memory, so the target keeps the runtime's field record (in
// `location`) and the behaviour, and writes through the runtime.
inline constexpr int32_t kTargetScriptFloat = 10;
inline constexpr int32_t kTargetScriptBool = 11;
// A float or bool inside a struct field of a script object (a dotted path
// such as "tint.r" or "offset.aim.x"): `location` is the top-level field's
// record, `component` the byte offset of the value inside that field's
// value and `propertyId` the size of that value. The struct is read,
// patched and written back through the runtime.
inline constexpr int32_t kTargetScriptNestedFloat = 12;
inline constexpr int32_t kTargetScriptNestedBool = 13;
// Struct fields larger than this are not bound into (the write copies the
// struct through a buffer of this size).
inline constexpr int32_t kMaxScriptStructBytes = 256;
inline constexpr bool IsMaterialKind(int32_t kind) {
  return kind >= kTargetMaterialFloat && kind <= kTargetMaterialTextureTransform;
}

// Class ids the binding treats specially.
inline constexpr int32_t kBindTransformClassId = 4;
inline constexpr int32_t kBindMaterialClassId = 21;
inline constexpr int32_t kBindRendererClassId = 25;
inline constexpr int32_t kBindScriptBehaviourClassId = 114;

// A sum whose magnitude is above this writes true into a bool target.
inline constexpr float kBoolTargetThreshold = 1e-3f;
// Sums below this length fall back to identity rotations.
inline constexpr float kRotationNormalizeEpsilon = 1e-6f;

struct BoundTarget {
  // The written value; for material kinds, null (see materialIndex).
  void* location = nullptr;
  int32_t kind = kTargetNone;
  // Bit m set when fast-path state m has a curve for this target.
  uint32_t fastPathMask = 0;
  // The object that owns the value (transform, component, renderer).
  ObjectBase* target = nullptr;
  // Material kinds: the index into the player's material targets, the
  // property id and the component. (A 32-bit packed word cannot hold our
  // property ids, so they are kept apart.)
  int32_t materialTarget = -1;
  int32_t propertyId = -1;
  int32_t component = 0;
};

struct MaterialTarget {
  int32_t materialIndex = 0;
  RendererBase* renderer = nullptr;
  bool operator==(const MaterialTarget& other) const {
    return materialIndex == other.materialIndex && renderer == other.renderer;
  }
};

// The key of one curve.
struct CurveKey {
  std::string_view path;
  int32_t classId = 0;
  std::string_view attribute;
  InstanceId script = 0;
  uint32_t hash = 0;
  bool operator==(const CurveKey& other) const {
    return hash == other.hash && classId == other.classId && path == other.path && attribute == other.attribute &&
           script == other.script;
  }
};

struct CurveKeyHasher {
  size_t operator()(const CurveKey& key) const { return key.hash; }
};

// ElfHash(path) ^ ElfHash(attribute) ^ classId; results below 2 become 2.
uint32_t ComputeCurveKeyHash(std::string_view path, std::string_view attribute, int32_t classId);

// Keys to target indices; lives during one rebuild.
using CurveKeyMap = std::unordered_map<CurveKey, int32_t, CurveKeyHasher>;

// The fixed transform attribute of each transform curve list.
std::string_view TransformAttributeOf(int32_t kind);

// Inserts the keys of the clip's four curve lists; a new key takes
// `counter` as its target index and increments it.
void CollectCurveKeys(CurveKeyMap& map, KeyframeClipAsset& clip, int32_t& counter);

// The outcome of binding one property.
struct PropertyBinding {
  bool bound = false;
  void* location = nullptr;
  int32_t kind = kTargetNone;
  int32_t materialIndex = 0;
  int32_t propertyId = -1;
  int32_t component = 0;
};

class CurveBindingContext {
 public:
  // Binds every key of the map under root; unbound keys are dropped and the
  // indices compacted (keys that reach one value share the first target).
  // Fills the targets, the material targets, the topmost animated
  // transforms and the OR of the transform change bits.
  void BindKeys(CurveKeyMap& map, TransformComponent* root, std::vector<BoundTarget>& targets,
                std::vector<MaterialTarget>& materials, std::vector<TransformComponent*>& animatedTransforms,
                uint32_t& changeMask);
  // The value an attribute of a component names.
  PropertyBinding BindProperty(int32_t classId, ComponentBase* component, std::string_view attribute);
  // A float or bool instance field of the behaviour's script class (or one
  // of its base classes) named by the attribute; a dotted attribute names a
  // float or bool inside (nested) struct fields of such a field.
  static PropertyBinding BindScriptField(ComponentBase* behaviour, std::string_view attribute);
  // Binds one curve description (a script field curve names its script
  // asset); used by the pose driver and by sampling a clip onto an entity.
  bool BindSingle(std::string_view path, int32_t classId, std::string_view attribute, TransformComponent* root,
                  BoundTarget& out, MaterialTarget& material, InstanceId script = 0);

  // The component of a key on a transform's entity (null when none); for a
  // script key, the behaviour running the key's script asset.
  static ComponentBase* FindTargetComponent(TransformComponent* transform, int32_t classId, InstanceId script = 0);

 private:
  struct FieldEntry {
    int32_t offset;
    int32_t kind;
  };
  // Per concrete class id: dotted field path to (offset, kind).
  std::unordered_map<int32_t, std::unordered_map<std::string, FieldEntry>> fieldCache_;
};

// The process-wide context.
CurveBindingContext& GetCurveBindingContext();

// Writes one result into a bound target: rotations normalised (identity
// when too short to normalise), positions and scales through the
// transform's no-notify setters (the caller notifies the transforms), float
// fields as given, bool fields as 1 when the value is away from 0 (script
// fields the same, through the runtime into the behaviour's object), material
// properties into the renderer's own instance of the material `material`
// names (skipped when null or gone). A float or bool field's owner hears of
// the change (AfterLoad) once the next field write moves to another object:
// `lastObject` carries the owner between calls and the caller tells the
// last one.
void WriteBoundTarget(const BoundTarget& target, const MaterialTarget* material, const float* value,
                      ObjectBase*& lastObject);

// Points the state's curve table entries at the curves of its clip.
void LinkStateCurves(const CurveKeyMap& map, KeyframeClipAsset& clip, const std::vector<BoundTarget>& targets,
                     AnimationPlaybackState& state);

// The weights of one target: `eligible[i]` says whether state i contributes;
// states are in the player's sorted order (layer descending). `out` gets
// the normalised weights (0 for states that do not contribute).
void ComputeLayerWeights(AnimationPlaybackState* const* states, int32_t count, const bool* eligible, float* out);

}  // namespace orrery
