// Linking generated materials into engine handles: each material's package
// pushed into one package linker, each generated texture a composed output
// whose four channels are picked from the package's outputs, the linked
// block one engine handle shared by the materials of the batch. Runs on the
// generation worker only (batches, and the re-link of a material whose
// pinned reserved input changed), so that two links never overlap.
#pragma once

#include <cstdint>
#include <vector>

#include "procedural/linker/LinkerHandle.h"

namespace orrery {

class GeneratedMaterial;

// Every material of the list either gets an engine handle or is marked
// Failed (with one report naming it, where the failure is its own).
void LinkGeneratedMaterials(const std::vector<GeneratedMaterial*>& materials);
// Declares one composed output per texture of the material; false when the
// linker refuses one.
bool DeclareTextureOutputs(linker::LinkerHandle* handle, GeneratedMaterial& material);
// The channel set and linker format of one texture (for the linking code
// and its tests): `alphaSourceUid` is the sibling's current engine uid, or
// 0 for none.
void TextureChannelSet(int32_t usageMode, int32_t usage, int32_t textureFormat, uint32_t sourceUid,
                       uint32_t alphaSourceUid, linker::OutputChannelSet& set, int32_t& linkerFormat);

}  // namespace orrery
