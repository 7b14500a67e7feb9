/*
 * Moves material values between the saved maps and a live property sheet. Copying defaults and
 * merging only fill gaps: emplace and insert leave an id that is already present untouched, so
 * values put in earlier win over later ones. ApplyTo goes the other way and writes just the ids
 * that both sides hold, turning texture references into textures through a replaceable function
 * table shared by all instances.
 */
#include "shader/assets/MaterialSavedProperties.h"

#include "core/time/ColorSpaceSetting.h"
#include "render/device/ColorSpaceConversion.h"
#include "shader/assets/TextureObjectServices.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/TexturePropertyBinding.h"

namespace orrery {

namespace {

// Until a table is installed, a reference resolves to no texture and a texture has id 0, so
// callers need no null check on the table.
BindableTexture* NoTexture(InstanceId) { return nullptr; }
InstanceId NoInstanceId(const BindableTexture*) { return 0; }
const TextureObjectServices kDefaultTextureServices = {NoTexture, NoInstanceId};
const TextureObjectServices* gTextureServices = &kDefaultTextureServices;

// Compares addresses, not values: a vector is a companion when a texture entry of the same sheet
// points at its storage. It must therefore be passed by reference from that sheet; a copy would
// never match.
bool IsCompanionVector(const MaterialPropertySheet& sheet, const float* vector) {
  for (const auto& [id, entry] : sheet.Textures()) {
    if (entry.scaleOffset == vector || entry.texelSize == vector) return true;
  }
  return false;
}

}  // namespace

// Keeps the pointer and copies nothing, so the table must outlive its use.
void SetTextureObjectServices(const TextureObjectServices* services) {
  gTextureServices = services != nullptr ? services : &kDefaultTextureServices;
}
const TextureObjectServices& GetTextureObjectServices() { return *gTextureServices; }

void MaterialSavedProperties::Clear() {
  textures.clear();
  floats.clear();
  colors.clear();
}

void MaterialSavedProperties::CopyFromShaderDefaults(const MaterialPropertySheet& shaderDefaults) {
  for (const auto& [id, value] : shaderDefaults.Floats()) floats.emplace(id, value);
  for (const auto& [id, vector] : shaderDefaults.Vectors()) {
    // Scale, offset and texel size belong to a texture, so they are not saved a second time as
    // colours.
    if (IsCompanionVector(shaderDefaults, vector.v)) continue;
    colors.emplace(id, SavedColor{{vector.v[0], vector.v[1], vector.v[2], vector.v[3]}});
  }
  for (const auto& [id, entry] : shaderDefaults.Textures()) {
    if (textures.count(id) != 0) continue;
    SavedTextureProperty saved;
    if (entry.binding != nullptr) {
      // Elements 0 and 5 hold the scale and 12 and 13 the offset: 2, 3, 0.5 and 0 there give scale
      // {2, 3} and offset {0.5, 0}. No texture reference is taken over.
      saved.scale[0] = entry.binding->matrix[0];
      saved.scale[1] = entry.binding->matrix[5];
      saved.offset[0] = entry.binding->matrix[12];
      saved.offset[1] = entry.binding->matrix[13];
    }
    textures.emplace(id, saved);
  }
}

void MaterialSavedProperties::MergeFrom(const MaterialSavedProperties& other) {
  for (const auto& entry : other.textures) textures.insert(entry);
  for (const auto& entry : other.floats) floats.insert(entry);
  for (const auto& entry : other.colors) colors.insert(entry);
}

void MaterialSavedProperties::ApplyTo(MaterialPropertySheet& sheet) const {
  for (const auto& [id, value] : sheet.Floats()) {
    auto saved = floats.find(id);
    if (saved != floats.end()) sheet.SetFloat(id, saved->second);
  }
  // Collected first: SetVector must not run while the vector map is walked.
  std::vector<std::pair<int32_t, SavedColor>> vectors;
  for (const auto& [id, value] : sheet.Vectors()) {
    auto saved = colors.find(id);
    if (saved == colors.end()) continue;
    SavedColor color = saved->second;
    // Only colour properties are converted; a plain vector keeps its saved numbers.
    if (sheet.IsColorProperty(id)) ColorToActiveSpace(saved->second.v, color.v);
    vectors.emplace_back(id, color);
  }
  for (const auto& [id, color] : vectors) sheet.SetVector(id, color.v);
  std::vector<int32_t> textureIds;
  for (const auto& [id, entry] : sheet.Textures()) {
    if (textures.count(id) != 0) textureIds.push_back(id);
  }
  for (int32_t id : textureIds) {
    const SavedTextureProperty& saved = textures.at(id);
    BindableTexture* texture = saved.texture.IsNull() ? nullptr : gTextureServices->resolve(saved.texture.instanceId);
    sheet.SetTextureWithTransform(id, texture, saved.scale[0], saved.scale[1], saved.offset[0], saved.offset[1],
                                  saved.pivot[0], saved.pivot[1], saved.rotation);
  }
}

}  // namespace orrery
