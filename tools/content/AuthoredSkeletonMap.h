// A skeleton map written by hand in a content description: the bones a
// pose driver binds, and for a human character the part each plays.
//
//   {"localId": 7303, "class": "SkeletonMapAsset", "fields": {"name": "Runner skeleton"},
//    "generated": {"kind": "bones", "forward": [0, 0, -1], "scale": 1,
//      "bones": [
//        {"name": "Hips", "position": [0, 1, 0], "role": "hips"},
//        {"name": "Spine", "parent": "Hips", "position": [0, 0.12, 0], "role": "spine"},
//        {"name": "LeftFoot", "parent": "LeftLowerLeg", "position": [0, -0.42, 0], "role": "leftFoot",
//         "axes": {"length": 0.12, "limits": [[-90, -90, -90], [90, 90, 90]]}},
//        ...]}}
//
// Joint 0 of the map is the pose driver's own transform; bone i is joint
// i + 1, named by its "name" (the driver binds the first transform of that
// name below it; a clip's curves name the joint by that name's hash). A
// bone's "parent" names a bone listed before it (none: the driver's
// transform); "position", "rotation" ([x, y, z, w]) and "scale" give its
// rest pose relative to the parent.
//
// Roles make the map human: "hips", "spine", "chest", "neck", "head",
// "jaw", and per side ("left..." is the runtime's first side, which it
// places at +x of a body facing +z; "right..." the other) "...UpperLeg", "...LowerLeg", "...Foot",
// "...Toes", "...Shoulder", "...UpperArm", "...LowerArm", "...Hand",
// "...Eye", and the fingers "...Thumb1" .. "...Thumb3", "...Index1".., "...Middle1"..,
// "...Ring1"..,"...Little1"... A human map needs the hips, spine, head, both
// legs down to the feet and both arms down to the hands. Every bone with a
// role turns about axes: twist along the bone (towards its first child, or
// along its own offset for a last bone), the eyes and head looking along
// the map's "forward" (default [0, 0, 1]); "axes" may give "pre" and
// "post" rotations, "limits" in degrees (default +-90 on each axis) and
// "length" (a foot's length, by which its goal sits back). "scale" is the
// human body's scale. The bones form the map's human skeleton as well.
#pragma once

#include <string>

#include "ContentJson.h"
#include "core/objects/ObjectBase.h"
#include "core/text/LabeledString.h"

namespace orrery {

// The fields a map described by bones is first read with (the described
// ones, "name" and the like, and a one-joint stand-in for the skeleton,
// which AuthorSkeletonMap replaces); false with `error` when the described
// fields give the skeleton themselves.
bool MakeAuthoredSkeletonMapFields(const ContentJson& described, ContentJson& fields, LabeledString& error);

bool IsAuthoredSkeletonMapObject(const ObjectBase& object);

// Builds the map into `object` (a SkeletonMapAsset whose described fields
// are already read); false with `error` naming the place that is wrong.
bool AuthorSkeletonMap(ObjectBase& object, const ContentJson& generated, const std::string& where,
                       LabeledString& error);

}  // namespace orrery
