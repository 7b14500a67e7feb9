/*
 * Builds a skeleton map asset from a JSON list of bones. MakeAuthoredSkeletonMapFields prepares
 * the plain fields, with a one-joint skeleton, from which the object is first read;
 * AuthorSkeletonMap then replaces that joint with the described bones. It works in two passes over
 * local vectors, first checking and collecting the bones, then deriving nodes, ids, rest poses and
 * axes, and copies the results into the asset's arena. If a bone plays a human role, the same
 * skeleton also fills the human description and the result is validated. Problems come back as
 * false plus an error text that names the place in the description.
 */
#include "AuthoredSkeletonMap.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "animation/SkeletonMapAsset.h"
#include "animation/rig/HumanPose.h"
#include "animation/rig/HumanValidation.h"
#include "animation/rig/JointAxes.h"
#include "animation/rig/RigParameters.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// Joint 0 is added on top of the listed bones, so a full list of 1023 gives 1024 joints.
constexpr size_t kMaxBones = 1023;
// Bound on the magnitude of numbers read from the description; it keeps them well within float
// range when they are narrowed from double.
constexpr double kLargest = 1e6;
constexpr double kDegrees = 0.017453292519943295;

// The order is part of the contract: RoleSlot returns the index, which is also the index into the
// human description's slots. AuthorSkeletonMap relies on 0 being the hips and on 10, 21 and 22
// being the head and the eyes, so entries can't be reordered alone.
const char* const kBodyRoles[kHumanBodySlotCount] = {
    "hips",          "leftUpperLeg",  "rightUpperLeg", "leftLowerLeg", "rightLowerLeg", "leftFoot",
    "rightFoot",     "spine",         "chest",         "neck",         "head",          "leftShoulder",
    "rightShoulder", "leftUpperArm",  "rightUpperArm", "leftLowerArm", "rightLowerArm", "leftHand",
    "rightHand",     "leftToes",      "rightToes",     "leftEye",      "rightEye",      "jaw"};
const char* const kFingers[5] = {"Thumb", "Index", "Middle", "Ring", "Little"};

// Slot of a role: 0..23 the body, 100 + 15 * hand + finger slot a finger.
int RoleSlot(const std::string& role) {
  // Body roles are matched by exact, case-sensitive spelling and return their table index.
  for (int s = 0; s < kHumanBodySlotCount; ++s) {
    if (role == kBodyRoles[s]) return s;
  }
  for (int hand = 0; hand < 2; ++hand) {
    for (int finger = 0; finger < 5; ++finger) {
      for (int phalanx = 0; phalanx < 3; ++phalanx) {
        // Builds names such as "leftThumb1". "rightIndex2" has hand 1, finger 1, phalanx 1 and so
        // gives 100 + 15 + 3 + 1 = 119.
        const std::string name = std::string(hand == 0 ? "left" : "right") + kFingers[finger] + char('1' + phalanx);
        if (role == name) return 100 + 15 * hand + 3 * finger + phalanx;
      }
    }
  }
  // A negative slot means the role is unknown; the caller turns it into an error.
  return -1;
}

// Returns false so that a caller can set the error and leave in one statement.
bool Refuse(LabeledString& error, const std::string& where, const std::string& what) {
  error = FormatString("%s: %s", where.c_str(), what.c_str());
  return false;
}

// Reads an optional array of exactly `size` numbers. A missing key counts as success and leaves
// `out` alone, so callers set their defaults beforehand. A failed read may already have
// overwritten the leading entries.
bool ReadVector(const ContentJson& item, const char* key, size_t size, double* out, double limit,
                const std::string& where, LabeledString& error) {
  const auto it = item.find(key);
  if (it == item.end()) return true;
  // The shape is settled first, because the loop indexes the array and relies on `good` to stay
  // within it.
  bool good = it->is_array() && it->size() == size;
  for (size_t i = 0; good && i < size; ++i) {
    good = (*it)[i].is_number() && std::isfinite((*it)[i].get<double>()) && std::fabs((*it)[i].get<double>()) <= limit;
    if (good) out[i] = (*it)[i].get<double>();
  }
  if (!good) return Refuse(error, where, FormatString("\"%s\" must be %zu finite numbers", key, size).CStr());
  return true;
}

// Reads a quaternion in x, y, z, w order and normalizes it, so the description may give any
// length: [0, 0, 2, 2] becomes about (0, 0, 0.707, 0.707). If the key is absent, `rotation` is set
// to the identity.
bool ReadRotation(const ContentJson& item, const char* key, SimdFloat4& rotation, const std::string& where,
                  LabeledString& error) {
  double q[4] = {0, 0, 0, 1};
  if (!ReadVector(item, key, 4, q, kLargest, where, error)) return false;
  const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Written as a negated comparison so that a NaN length would be refused too; dividing by a
  // length near zero would give a meaningless rotation.
  if (!(length > 1e-6)) return Refuse(error, where, FormatString("\"%s\" must not be a zero rotation", key).CStr());
  rotation = SimdFloat4(static_cast<float>(q[0] / length), static_cast<float>(q[1] / length),
                        static_cast<float>(q[2] / length), static_cast<float>(q[3] / length));
  return true;
}

// The rotation that turns `from` onto `to` by the shortest arc (a half turn
// about z, or y when the two lie along z, when they point apart).
SimdFloat4 ArcBetween(const double from[3], const double to[3]) {
  auto unit = [](const double v[3], double out[3]) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(n > 1e-9)) return false;
    for (int i = 0; i < 3; ++i) out[i] = v[i] / n;
    return true;
  };
  double a[3], b[3];
  // A vector without a usable length has no direction, so the answer is the identity. This covers
  // a bone whose offset is zero.
  if (!unit(from, a) || !unit(to, b)) return SimdFloat4(0, 0, 0, 1);
  const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  // For opposite vectors the cross product and 1 + d both approach zero, and the general formula
  // below would divide by almost nothing. The callers pass x or minus y as `from`, both
  // perpendicular to z, so a half turn about z reverses them.
  if (d < -0.999999) {
    const bool alongZ = std::fabs(a[2]) > 0.9;
    return alongZ ? SimdFloat4(0, 1, 0, 0) : SimdFloat4(0, 0, 1, 0);
  }
  // The cross product with 1 + dot as w, once normalized, is the half-angle quaternion. From x to
  // y the cross product is (0, 0, 1) and d is 0, giving (0, 0, 0.707, 0.707), a quarter turn about
  // z.
  double q[4] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 1.0 + d};
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return SimdFloat4(static_cast<float>(q[0] / n), static_cast<float>(q[1] / n), static_cast<float>(q[2] / n),
                    static_cast<float>(q[3] / n));
}

// One checked entry of the "bones" list, kept between the two passes. Entry i of the vector
// becomes joint i + 1.
struct Bone {
  std::string name;
  // 0, the added joint, unless the description names a parent.
  int32_t parent = 0;  // joint index
  JointTransform rest;
  // The same position as rest.translation, kept in double for working out bone directions.
  double offset[3] = {0, 0, 0};
  // Value from RoleSlot, or -1 for a bone without a role.
  int slot = -1;
  // Points into the caller's JSON and isn't owned; null when the bone gives no "axes".
  const ContentJson* axes = nullptr;
};

// Copies a vector into arena memory, constructing each element in place. Null means either an
// empty vector or a failed allocation, so a caller that may pass an empty vector has to tell the
// two apart itself.
template <class T>
T* CopyIntoArena(RigAllocator* arena, const std::vector<T>& values) {
  if (values.empty()) return nullptr;
  arena->RecordAllocation(sizeof(T) * values.size(), values.size(), alignof(T), "SkeletonMapRecords");
  T* data = static_cast<T*>(arena->Allocate(sizeof(T) * values.size(), alignof(T)));
  if (data == nullptr) return nullptr;
  for (size_t i = 0; i < values.size(); ++i) new (data + i) T(values[i]);
  return data;
}

}  // namespace

// Null and an object are both accepted as `described`; null is treated as an empty object.
// `fields` is written only on success.
bool MakeAuthoredSkeletonMapFields(const ContentJson& described, ContentJson& fields, LabeledString& error) {
  if (!described.is_null() && !described.is_object()) {
    error = LabeledString("\"fields\" must be an object");
    return false;
  }
  // The bones and their names are filled in later from "generated", so giving them here as well
  // would leave two competing sources.
  if (described.is_object() && (described.contains("root") || described.contains("names"))) {
    error = LabeledString("give the map's bones either in \"fields\" or in \"generated\"");
    return false;
  }
  fields = described.is_object() ? described : ContentJson::object();
  const ContentJson identity = {{"translation", {{"x", 0}, {"y", 0}, {"z", 0}, {"w", 0}}},
                                {"rotation", {{"x", 0}, {"y", 0}, {"z", 0}, {"w", 1}}},
                                {"scale", {{"x", 1}, {"y", 1}, {"z", 1}, {"w", 1}}}};
  // One parentless joint with id 0 and an identity rest pose. It gives the object a skeleton and a
  // default pose for AuthorSkeletonMap to fill in.
  fields["root"] = {{"skeleton", {{"nodes", {{{"parent", -1}, {"axes", -1}}}}, {"ids", {0}}}},
                    {"defaultPose", {{"transforms", {identity}}}},
                    {"rootNodeIndex", 0}};
  return true;
}

bool IsAuthoredSkeletonMapObject(const ObjectBase& object) { return object.GetClassId() == SkeletonMapAsset::kClassId; }

// Expects an object already read from the fields made above. Everything in the description is
// checked before the asset is first touched, so a mistake found by the two passes leaves it
// unchanged. A failure after that point, in allocation or final validation, can leave it partly or
// fully edited.
bool AuthorSkeletonMap(ObjectBase& object, const ContentJson& generated, const std::string& where,
                       LabeledString& error) {
  const std::string at = where + ".generated";
  // Must come before the static_cast, which does no check of its own.
  if (object.GetClassId() != SkeletonMapAsset::kClassId) return Refuse(error, at, "not a skeleton map");
  SkeletonMapAsset& asset = static_cast<SkeletonMapAsset&>(object);
  if (!generated.is_object()) return Refuse(error, at, "expected an object");
  // Unknown members are refused, so a misspelled optional one is reported instead of quietly
  // falling back to its default.
  for (auto it = generated.begin(); it != generated.end(); ++it) {
    if (it.key() != "kind" && it.key() != "bones" && it.key() != "forward" && it.key() != "scale") {
      return Refuse(error, at, "unknown member \"" + it.key() + "\"");
    }
  }
  const auto kind = generated.find("kind");
  if (kind == generated.end() || !kind->is_string() || *kind != "bones") {
    return Refuse(error, at, "a skeleton map's \"kind\" must be \"bones\"");
  }
  double forward[3] = {0, 0, 1};
  if (!ReadVector(generated, "forward", 3, forward, kLargest, at, error)) return false;
  // Compares the squared length, so a vector must be longer than 1e-6. The look axes below need a
  // direction to aim at.
  if (!(forward[0] * forward[0] + forward[1] * forward[1] + forward[2] * forward[2] > 1e-12)) {
    return Refuse(error, at, "\"forward\" must not be a zero vector");
  }
  double scale[1] = {1};
  // Checked in every case, but used only when some bone has a role.
  if (const auto given = generated.find("scale"); given != generated.end()) {
    if (!given->is_number() || !(given->get<double>() > 0.0) || !(given->get<double>() <= kLargest)) {
      return Refuse(error, at, "\"scale\" must be a number above 0");
    }
    scale[0] = given->get<double>();
  }
  const auto list = generated.find("bones");
  if (list == generated.end() || !list->is_array() || list->empty() || list->size() > kMaxBones) {
    return Refuse(error, at, FormatString("\"bones\" must list 1 to %zu bones", kMaxBones).CStr());
  }

  // The bones, each parent named before its child (so that there is no loop).
  std::vector<Bone> bones;
  // Holds just the bones already accepted. A parent found here therefore has a lower joint index
  // than its child.
  std::map<std::string, int32_t> joints;
  // Name hash to name, for reporting which earlier bone a new name collides with.
  std::map<uint32_t, std::string> hashes;
  // Joint playing each body role, -1 while nobody does; fingerJoint does the same for each hand.
  int32_t slotJoint[kHumanBodySlotCount];
  std::fill(std::begin(slotJoint), std::end(slotJoint), -1);
  int32_t fingerJoint[2][kHumanFingerSlotCount];
  for (auto& hand : fingerJoint) std::fill(std::begin(hand), std::end(hand), -1);
  bool human = false;
  for (size_t i = 0; i < list->size(); ++i) {
    const std::string boneAt = FormatString("%s.bones[%zu]", at.c_str(), i).CStr();
    const ContentJson& item = (*list)[i];
    if (!item.is_object()) return Refuse(error, boneAt, "expected an object");
    for (auto it = item.begin(); it != item.end(); ++it) {
      static const char* const kKeys[] = {"name", "parent", "position", "rotation", "scale", "role", "axes"};
      if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return it.key() == k; }) ==
          std::end(kKeys)) {
        return Refuse(error, boneAt, "unknown member \"" + it.key() + "\"");
      }
    }
    Bone bone;
    const auto name = item.find("name");
    if (name == item.end() || !name->is_string() || name->get_ref<const std::string&>().empty() ||
        name->get_ref<const std::string&>().size() > 256) {
      return Refuse(error, boneAt, "\"name\" must be a name of 1 to 256 characters");
    }
    bone.name = name->get<std::string>();
    // Shifted by one because joint 0 is the added root.
    const int32_t joint = static_cast<int32_t>(i + 1);
    if (joints.count(bone.name) != 0) return Refuse(error, boneAt, "the name \"" + bone.name + "\" is given twice");
    const uint32_t hash = NameCrc32(bone.name.c_str());
    // The hashes become the joint ids, so two names with the same hash would be indistinguishable.
    // Zero is reserved for joint 0, whose id stays 0.
    if (hash == 0 || hashes.count(hash) != 0) {
      return Refuse(error, boneAt,
                    "the name's hash equals that of " + (hash == 0 ? std::string("the driver's own transform")
                                                                   : "\"" + hashes[hash] + "\""));
    }
    if (const auto parent = item.find("parent"); parent != item.end() && !parent->is_null()) {
      if (!parent->is_string()) return Refuse(error, boneAt, "\"parent\" must name a bone");
      const auto found = joints.find(parent->get<std::string>());
      if (found == joints.end()) {
        bool later = false;
        // Looks ahead merely to choose the clearer message. The search starts at this bone itself,
        // so one that names itself as parent is told that the parent must be listed before it.
        for (size_t k = i; k < list->size() && !later; ++k) {
          const auto other = (*list)[k].find("name");
          later = (*list)[k].is_object() && other != (*list)[k].end() && *other == *parent;
        }
        return Refuse(error, boneAt,
                      later ? "the parent \"" + parent->get<std::string>() + "\" must be listed before this bone"
                            : "no bone is named \"" + parent->get<std::string>() + "\"");
      }
      bone.parent = found->second;
    }
    if (!ReadVector(item, "position", 3, bone.offset, kLargest, boneAt, error)) return false;
    bone.rest.translation = SimdFloat4(static_cast<float>(bone.offset[0]), static_cast<float>(bone.offset[1]),
                                       static_cast<float>(bone.offset[2]), 0);
    if (!ReadRotation(item, "rotation", bone.rest.rotation, boneAt, error)) return false;
    double boneScale[3] = {1, 1, 1};
    if (!ReadVector(item, "scale", 3, boneScale, kLargest, boneAt, error)) return false;
    bone.rest.scale = SimdFloat4(static_cast<float>(boneScale[0]), static_cast<float>(boneScale[1]),
                                 static_cast<float>(boneScale[2]), 1);
    if (const auto role = item.find("role"); role != item.end()) {
      const int slot = role->is_string() ? RoleSlot(role->get<std::string>()) : -1;
      if (slot < 0) return Refuse(error, boneAt, "unknown role " + role->dump());
      // Undoes RoleSlot's packing: 119 - 100 = 19, which is hand 1 and finger slot 4. The
      // reference lets one duplicate check and one assignment serve both tables.
      int32_t& owner = slot < 100 ? slotJoint[slot] : fingerJoint[(slot - 100) / 15][(slot - 100) % 15];
      if (owner >= 0) {
        // `owner` is a joint index, hence the minus one to reach its entry in `bones`.
        return Refuse(error, boneAt, "the role " + role->dump() + " is played by \"" + bones[owner - 1].name + "\" too");
      }
      owner = joint;
      bone.slot = slot;
      human = true;
    }
    if (const auto axes = item.find("axes"); axes != item.end()) {
      if (!axes->is_object()) return Refuse(error, boneAt, "\"axes\" must be an object");
      // Relies on the role having been read just above. Axes are made for bones with a slot only,
      // so they would have no effect elsewhere.
      if (bone.slot < 0) return Refuse(error, boneAt, "only a bone with a role has \"axes\"");
      bone.axes = &*axes;
    }
    // Registered at the very end, so that the bone can't be found as its own parent. `name` is
    // copied here before the move below empties the bone.
    joints.emplace(bone.name, joint);
    hashes.emplace(hash, bone.name);
    bones.push_back(std::move(bone));
  }

  // One more than the bones, for joint 0, which keeps default node and rest values and the id 0.
  const uint32_t count = static_cast<uint32_t>(bones.size() + 1);
  std::vector<RigSkeletonNode> nodes(count);
  std::vector<uint32_t> ids(count, 0);
  std::vector<JointTransform> rest(count);
  std::vector<JointAxes> axes;
  // A bone's first child, whose offset gives the bone's direction.
  std::vector<int32_t> firstChild(count, -1);
  // Runs backwards so that the lowest-numbered child writes last and wins: with children 3 and 5,
  // 5 is stored first and then replaced by 3.
  for (uint32_t j = static_cast<uint32_t>(bones.size()); j >= 1; --j) firstChild[bones[j - 1].parent] = static_cast<int32_t>(j);
  for (uint32_t j = 1; j < count; ++j) {
    const Bone& bone = bones[j - 1];
    nodes[j].parent = bone.parent;
    ids[j] = NameCrc32(bone.name.c_str());
    rest[j] = bone.rest;
    // A bone without a role gets no axes record, and its node keeps the default axesIndex.
    if (bone.slot < 0) continue;
    const std::string boneAt = FormatString("%s.bones[%u]", at.c_str(), j - 1).CStr();
    JointAxes made;
    const float quarter = static_cast<float>(90.0 * kDegrees);
    // Limits default to 90 degrees either way on each axis, stored in radians (about 1.571).
    made.limitMin = SimdFloat4(-quarter, -quarter, -quarter, 0);
    made.limitMax = SimdFloat4(quarter, quarter, quarter, 0);
    // The head and the two eyes are aimed along the character's facing direction, not along a
    // bone.
    const bool looks = bone.slot == 10 || bone.slot == 21 || bone.slot == 22;
    if (looks) {
      // The look frame's minus y points where the character faces.
      const double down[3] = {0, -1, 0};
      // With the default forward (0, 0, 1) this is a quarter turn of -90 degrees about x, which
      // carries minus y onto z.
      made.preRotation = made.postRotation = ArcBetween(down, forward);
    } else {
      const double x[3] = {1, 0, 0};
      // A bone with no child has nothing to point at, so its own offset from its parent supplies
      // the direction. A first child at (0, 2, 0) turns x onto y.
      const double* along = firstChild[j] >= 0 ? bones[firstChild[j] - 1].offset : bone.offset;
      made.preRotation = made.postRotation = ArcBetween(x, along);
    }
    if (bone.axes != nullptr) {
      const ContentJson& given = *bone.axes;
      for (auto it = given.begin(); it != given.end(); ++it) {
        if (it.key() != "pre" && it.key() != "post" && it.key() != "limits" && it.key() != "length") {
          return Refuse(error, boneAt + ".axes", "unknown member \"" + it.key() + "\"");
        }
      }
      if (!ReadRotation(given, "pre", made.preRotation, boneAt + ".axes", error) ||
          !ReadRotation(given, "post", made.postRotation, boneAt + ".axes", error)) {
        return false;
      }
      if (const auto limits = given.find("limits"); limits != given.end()) {
        double low[3], high[3];
        const bool shaped = limits->is_array() && limits->size() == 2;
        // `shaped` is tested first, so the two entries are indexed only when they exist. Each is
        // wrapped in a small object because ReadVector looks its array up by key; the bound of 180
        // is in degrees.
        if (!shaped || !ReadVector(ContentJson{{"v", (*limits)[0]}}, "v", 3, low, 180, boneAt + ".axes.limits", error) ||
            !ReadVector(ContentJson{{"v", (*limits)[1]}}, "v", 3, high, 180, boneAt + ".axes.limits", error)) {
          // ReadVector has already set its own error, so only a wrong outer shape needs a message
          // here.
          if (!shaped) return Refuse(error, boneAt + ".axes", "\"limits\" must be [[min x, y, z], [max x, y, z]] in degrees");
          return false;
        }
        for (int a = 0; a < 3; ++a) {
          if (low[a] > high[a]) return Refuse(error, boneAt + ".axes", "a lower limit lies above its upper limit");
        }
        // The description gives degrees and the record holds radians: a lower limit of -45 becomes
        // about -0.785.
        made.limitMin = SimdFloat4(static_cast<float>(low[0] * kDegrees), static_cast<float>(low[1] * kDegrees),
                                   static_cast<float>(low[2] * kDegrees), 0);
        made.limitMax = SimdFloat4(static_cast<float>(high[0] * kDegrees), static_cast<float>(high[1] * kDegrees),
                                   static_cast<float>(high[2] * kDegrees), 0);
      }
      if (const auto length = given.find("length"); length != given.end()) {
        if (!length->is_number() || !(length->get<double>() >= 0.0) || !(length->get<double>() <= kLargest)) {
          return Refuse(error, boneAt + ".axes", "\"length\" must be a number of 0 or more");
        }
        made.length = static_cast<float>(length->get<double>());
      }
    }
    // The index is taken before the push, so it is the position the record is about to get.
    // Records are packed: the first bone with a role gets 0, however many plain bones precede it.
    nodes[j].axesIndex = static_cast<int32_t>(axes.size());
    axes.push_back(made);
  }

  SkeletonMapRoot* root = asset.MutableRoot();
  RigAllocator* arena = asset.GetAllocator();
  if (root == nullptr || root->humanRecord.Get() == nullptr) return Refuse(error, at, "the map could not be made");
  RigDefinition& d = root->definition;
  // The one-joint stand-in the described fields were read with is
  // replaced (its few bytes stay in the arena until the map goes).
  auto fillSkeleton = [&](RigSkeleton& skeleton, JointPose& pose) {
    skeleton.jointCount = count;
    skeleton.nodes.Set(CopyIntoArena(arena, nodes));
    skeleton.ids.Set(CopyIntoArena(arena, ids));
    skeleton.axesCount = static_cast<uint32_t>(axes.size());
    skeleton.axes.Set(CopyIntoArena(arena, axes));
    pose.count = count;
    pose.transforms.Set(CopyIntoArena(arena, rest));
    return skeleton.nodes.Get() != nullptr && skeleton.ids.Get() != nullptr && pose.transforms.Get() != nullptr &&
           (axes.empty() || skeleton.axes.Get() != nullptr);
  };
  if (!fillSkeleton(*d.skeleton, *d.defaultPose)) return Refuse(error, at, "the map could not be made");
  d.rootJoint = 0;
  // Records the text behind each id under the same hash. Joint 0 has no name and is left out.
  for (const Bone& bone : bones) asset.MutableNameTable().Insert(NameCrc32(bone.name.c_str()), bone.name);
  if (human) {
    HumanDescription& description = *root->humanRecord;
    if (!fillSkeleton(*description.skeleton, *description.referencePose)) {
      return Refuse(error, at, "the map could not be made");
    }
    // Roles nobody plays are stored as -1.
    for (int s = 0; s < kHumanBodySlotCount; ++s) description.slots[s] = slotJoint[s];
    for (int hand = 0; hand < 2; ++hand) {
      bool any = false;
      for (int f = 0; f < kHumanFingerSlotCount; ++f) {
        description.hands[hand]->fingerJoints[f] = fingerJoint[hand][f];
        // A single finger joint is enough for the hand to count as present.
        any = any || fingerJoint[hand][f] >= 0;
      }
      description.hasHand[hand] = any ? 1 : 0;
    }
    description.scale = static_cast<float>(scale[0]);
    // The human skeleton is the same joint list as the map's own, so each joint maps to itself.
    std::vector<int32_t> humanJoints(count);
    for (uint32_t j = 0; j < count; ++j) humanJoints[j] = static_cast<int32_t>(j);
    d.humanJointCount = count;
    d.humanJoints.Set(CopyIntoArena(arena, humanJoints));
    // The hips take over as root joint when a bone plays them; otherwise it stays at joint 0.
    d.rootJoint = slotJoint[0] >= 0 ? slotJoint[0] : 0;
    if (d.humanJoints.Get() == nullptr) return Refuse(error, at, "the map could not be made");
  }
  asset.FinishEditing();
  // What the player checks when it reads the map, checked here too, naming
  // the description's place.
  if (human) {
    // An empty string means no problem. By now the asset has been edited, so a refusal here
    // reports the fault without undoing the changes.
    const std::string problem = ValidateRigDefinition(d, asset.GetName());
    if (!problem.empty()) return Refuse(error, at, problem);
  }
  return true;
}

}  // namespace orrery
