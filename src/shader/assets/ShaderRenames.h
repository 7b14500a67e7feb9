// Shader names that earlier content used, with the names those shaders have
// now. A lookup by name that finds nothing tries the current name of an old
// one.
#pragma once

namespace orrery {
namespace shader_renames {

// LookUpRenamedShader compares oldName as a whole, case included, and returns the newName pointer
// itself. The rows hold string literals, so that pointer stays valid for the whole run.
struct ShaderRename {
  const char* oldName;
  const char* newName;
};

// Must equal the number of rows. A row too many does not compile, but a count too high does: it
// leaves rows with null names at the end, which the lookup would hand to strcmp.
inline constexpr int kShaderRenameCount = 37;
// Rows are tried from the top and the first match wins, so an old name should appear once. The
// result is not looked up again: if a shader is renamed a second time, its older row has to be
// changed to the newest name.
inline constexpr ShaderRename kShaderRenames[kShaderRenameCount] = {
    {"Plain/Colour", "Unlit/Color"},
    {"Plain/Texture", "Unlit/Texture"},
    {"Plain/Texture Cutout", "Unlit/Texture Cutout"},
    {"Plain/Texture Blended", "Unlit/Texture Blended"},
    {"Shaded/Matte", "Lit/Matte"},
    {"Shaded/Glossy", "Lit/Glossy"},
    {"Shaded/Bumped Matte", "Lit/Normal Mapped Matte"},
    {"Shaded/Bumped Glossy", "Lit/Normal Mapped Glossy"},
    {"Shaded/Mirror", "Lit/Reflective"},
    {"Shaded/Mirror Bumped", "Lit/Reflective Normal Mapped"},
    {"Shaded/Glow", "Lit/Emissive"},
    {"Shaded/Relief", "Lit/Parallax Matte"},
    {"Shaded/Relief Glossy", "Lit/Parallax Glossy"},
    {"Shaded/Detail", "Lit/Detail Layered"},
    {"Shaded/Vertex Colour", "Lit/Vertex Colored"},
    {"Seethrough/Matte", "Lit Translucent/Matte"},
    {"Seethrough/Glossy", "Lit Translucent/Glossy"},
    {"Seethrough/Bumped Matte", "Lit Translucent/Normal Mapped Matte"},
    {"Seethrough/Bumped Glossy", "Lit Translucent/Normal Mapped Glossy"},
    {"Seethrough/Glass", "Lit Translucent/Reflective"},
    {"Stencil/Matte", "Lit Cutout/Matte"},
    {"Stencil/Glossy", "Lit Cutout/Glossy"},
    {"Stencil/Bumped Matte", "Lit Cutout/Normal Mapped Matte"},
    {"Stencil/Bumped Glossy", "Lit Cutout/Normal Mapped Glossy"},
    {"Baked/Matte", "Lightmapped/Matte"},
    {"Baked/Glossy", "Lightmapped/Glossy"},
    {"Baked/Bumped Matte", "Lightmapped/Normal Mapped Matte"},
    {"Baked/Bumped Glossy", "Lightmapped/Normal Mapped Glossy"},
    {"Baked/Glow", "Lightmapped/Emissive"},
    {"Sprites/Additive", "Particles/Add"},
    {"Sprites/Blended", "Particles/Alpha Blend"},
    {"Sprites/Multiplied", "Particles/Multiply"},
    {"Sprites/Soft Additive", "Particles/Soft Add"},
    {"Land/Splat Base", "Terrain/Layer Base"},
    {"Land/Splat Pass", "Terrain/Layer Pass"},
    {"Foliage/Leaves", "Vegetation/Leaves"},
    {"Foliage/Bark", "Vegetation/Bark"},
};

}  // namespace shader_renames
}  // namespace orrery
