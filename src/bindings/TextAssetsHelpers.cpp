/*
 * Copies a text asset's bytes into a new vector, so the result stays valid without the asset.
 */
#include "bindings/TextAssetsHelpers.h"

#include "core/objects/TextDataAssetBase.h"

namespace orrery {

std::vector<uint8_t> TextAssetBytes(const TextDataAssetBase& asset) {
  const LabeledString& text = asset.GetText();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.Data());
  return std::vector<uint8_t>(bytes, bytes + text.Size());
}

}  // namespace orrery
