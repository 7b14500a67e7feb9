// The input records of a generated material filled from its package: a
// material described with "inputsFromPackage": true takes one stored input
// record per input of the package asset its packageRef names (which must be
// described with "package"), in the package's order.
//
// The package description's inputs may carry what the package bytes do not
// hold, beside their type and uid:
//
//   {"type": 3, "uid": 300, "name": "tint", "label": "Tint", "kind": 3, "widget": 1,
//    "value": [0.5, 0.5, 0.5, 1], "minimum": 0, "maximum": 1, "extra": 0.1, "clamp": true,
//    "choices": [{"value": 5, "text": "five"}]}
//
// The kind is the type's low four bits unless given; the widget 7 with
// choices, 8 for an image (kind 5), else 1 unless given. The engine index is
// the input's place in the package linked alone, and the affected outputs
// are the package outputs whose nodes read the input through a parameter
// reference or a value program (directly, through a value a program of an
// earlier node stored, or through the nodes they depend on).
#pragma once

#include <cstdint>
#include <vector>

#include "content/ContentJson.h"
#include "core/text/LabeledString.h"

namespace orrery::content {

// The stored input records (as description fields) of a package described
// by `package`, whose built bytes are `bytes`. False with `error` when the
// package does not link or an input's description is not understood.
bool DescribePackageInputs(const ContentJson& package, const std::vector<uint8_t>& bytes, ContentJson& inputs,
                           LabeledString& error);

// Every object of `objects` that asks for it ("inputsFromPackage": true)
// gets its "inputs" field from its package asset's description; the member
// is removed. False with `error` naming the object.
bool FillInputsFromPackages(ContentJson& objects, LabeledString& error);

}  // namespace orrery::content
