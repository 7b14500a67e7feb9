// The materials of lens flares and glows, and the drawing of the flare
// list's visible entries with their flare assets: installed into the flare
// list and the glow manager at start-up (they live below the materials).
// The two materials are made on first use from the built-in shaders (or
// the player's own plain copies when the built-in resources lack them) and
// belong to the object world. Main thread only.
#pragma once

namespace orrery {

class MaterialAsset;

inline constexpr const char* kFlareShaderName = "Engine/Flare";
inline constexpr const char* kGlowShaderName = "Engine/Light Halo";
// The texture property the flare elements sample.
inline constexpr const char* kFlareTextureProperty = "albedo";

void InstallFlareAndGlowDrawing();
// Null when the shader could not be made.
MaterialAsset* GetFlareMaterial();
MaterialAsset* GetGlowMaterial();
// Forgets both (their objects belong to the object world).
void ForgetFlareAndGlowMaterials();

}  // namespace orrery
