// A keyframe clip given rig data by the content tool, so that a pose driver
// over a skeleton map that is not human can play it:
//
//   {"localId": 7112, "class": "KeyframeClipAsset", "fields": {"name": "Walk", "rotationCurves": [...]},
//    "generated": {"kind": "rig", "sampleRate": 30}}
//
// Every rotation and position curve of the described clip is sampled at the
// given rate over the clip's time range into dense rig curves, one per
// component, each named by the hash of the last name of the curve's path (the
// joint) and of "rotation.x" .. "rotation.w" or "position.x" .. "position.z";
// the clip loops and becomes a rig clip.
#pragma once

#include <string>

#include "ContentJson.h"
#include "core/objects/ObjectBase.h"
#include "core/text/LabeledString.h"

namespace orrery {

bool IsGeneratedRigClipObject(const ObjectBase& object);

// Builds the rig data into `object` (a KeyframeClipAsset whose described
// fields are already read); false with `error` naming what is wrong.
bool GenerateRigClip(ObjectBase& object, const ContentJson& generated, const std::string& where, LabeledString& error);

}  // namespace orrery
