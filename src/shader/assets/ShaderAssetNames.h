// The fixed texts of the shader and material assets: the field and type
// names of their stored forms, the names of built-in objects and the
// messages. Changing a stored name changes the file format.
#pragma once

#include <cstdint>

namespace orrery {
namespace shader_asset_names {

// Material saved properties (version 2 of the record).
inline constexpr int32_t kSavedPropertiesVersion = 2;
inline constexpr const char* kSavedPropertiesTypeName = "SavedMaterialValues";
inline constexpr const char* kTexturesField = "textures";
inline constexpr const char* kFloatsField = "floats";
inline constexpr const char* kColorsField = "colors";
// The three pair types below have type names of their own, but only one key text and one value
// text are declared, so an edit to either reaches texture, float and color entries together.
inline constexpr const char* kPairFirstField = "name";
inline constexpr const char* kPairSecondField = "value";
inline constexpr const char* kTexturePairTypeName = "NamedTextureValue";
inline constexpr const char* kFloatPairTypeName = "NamedFloatValue";
inline constexpr const char* kColorPairTypeName = "NamedColorValue";
inline constexpr const char* kTextureValueTypeName = "TextureValue";
inline constexpr const char* kTextureRefField = "texture";
inline constexpr const char* kTextureScaleField = "scale";
inline constexpr const char* kTextureOffsetField = "offset";

// Material asset (version 3 of the class layout).
inline constexpr int32_t kMaterialVersion = 3;
inline constexpr const char* kMaterialShaderField = "shader";
inline constexpr const char* kMaterialPropertiesField = "savedProperties";
// The leading space is part of the suffix: put straight after "Rock" it gives "Rock (copy)".
inline constexpr const char* kInstanceCopySuffix = " (copy)";
inline constexpr const char* kDefaultMaterialName = "Default Lit Surface";
inline constexpr const char* kMissingShaderFormat =
    "Material '%s' names a shader that cannot be found; the default shader draws it";
// Takes three strings in this order: material, property, shader. Swapped arguments would still
// compile and print a misleading message.
inline constexpr const char* kUndeclaredPropertyFormat =
    "Material '%s' stores a value for '%s', which shader '%s' does not declare; the value is kept but not used";
// Takes no arguments. The two literals join into one text, so the space that ends the first keeps
// "until" and "destroyed" apart.
inline constexpr const char* kOutsidePlayCopyMessage =
    "A material copy for a renderer was made while the content is not playing; it stays in memory until "
    "destroyed";

// Shader asset.
inline constexpr const char* kShaderDependenciesField = "dependencies";
// Names the flag that ShaderAsset::Transfer passes on right after the dependency list, before it
// aligns.
inline constexpr const char* kShaderResolveFromDependenciesField = "resolveFromDependencies";
inline constexpr const char* kClearQuadShaderName = "Hidden/Clear By Quads";
// Carries its own line break, as do the other two texts here that end in \n; the remaining
// messages have none.
inline constexpr const char* kShaderNestedTooDeepLogFormat =
    "Shader '%s' is named through too many nested compiles; it is compiled when it is next used\n";
inline constexpr const char* kShaderUnsupportedLogFormat = "Shader '%s' cannot run on this device; the fallback shader draws instead\n";
inline constexpr const char* kShaderNoSubShaderFormat = "Shader '%s' has no sub-shader this device can run; the fallback shader draws instead";
inline constexpr const char* kShaderCompileMessageFormat = "Shader '%s', line %d: %s";
inline constexpr const char* kFallbackShaderErrorMessage = "The built-in fallback shader did not compile cleanly";
inline constexpr const char* kFixedFunctionPassAddedFormat = "Shader '%s': a pass this device cannot run was replaced by the fallback shader's first pass\n";

// Shader name registry.
inline constexpr const char* kRegistryShadersField = "shaders";
// StoredShaderName gives this out as kStoredTypeName, the type name of one registry entry.
inline constexpr const char* kRegistryPairTypeName = "NamedShader";
// Same text as kMaterialShaderField but a separate constant: this one belongs to a registry entry,
// where it comes before the name.
inline constexpr const char* kRegistryShaderField = "shader";
inline constexpr const char* kRegistryNameField = "name";

}  // namespace shader_asset_names
}  // namespace orrery
