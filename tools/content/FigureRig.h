// What a pose driver needs of the "figure" primitive's skeleton, made by the
// content tool from the same bone table (FigureMesh.h):
//
//   {"localId": 7300, "class": "SkeletonMapAsset", "fields": {"name": "Walker skeleton"},
//    "primitive": {"kind": "figure"}}
//
// The map's joint 0 is the pose driver's own transform (id 0); joints 1..
// are the figure's bones in the order of kFigureBones, each named by its
// bone name (the driver binds the transform of that name below it, and a
// clip's curves name the joint by the hash of that name), posed at its rest
// offset, unrotated. The map describes no human body.
#pragma once

#include <string>

#include "ContentJson.h"
#include "core/text/LabeledString.h"

namespace orrery {

// Fills `fields` (the map's stored fields as a named read takes them, the
// described "name" kept) for the primitive `primitive`; false with `error`
// for a kind the tool cannot make a skeleton map of.
bool MakePrimitiveSkeletonMapFields(const ContentJson& primitive, const ContentJson& described, ContentJson& fields,
                                    LabeledString& error);

}  // namespace orrery
