// The text asset's bytes for scripts.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery {

class TextDataAssetBase;

// The text's UTF-8 bytes (none for an empty text).
std::vector<uint8_t> TextAssetBytes(const TextDataAssetBase& asset);

}  // namespace orrery
