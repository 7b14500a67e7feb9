/*
 * Turns a fixed-function key into the text of a vertex shader by picking assembly fragments from a
 * constant table and handing them to the linker. LinkVertexShaderForKey makes a list over the
 * library, ChooseVertexFragments fills it from the key's bits, and LinkFragments joins the result.
 * Fragments pass values to one another through named registers such as @vpos, @nrm and @dif, so a
 * fragment that sets a name has to come before those that read it. The enum, the table rows, the
 * input bits and the declarations are tied together by position alone and must change together.
 */
#include "gfx/d3d/d3d9/D3D9VertexFragments.h"

#include "gfx/d3d/d3d9/D3D9FixedFunctionKey.h"

namespace orrery::d3d9 {

namespace {

// These values index kFragments and are also bit positions in the needs masks. A new entry must be
// put at the same place in both the enum and the table; swapped rows would still compile and emit
// the wrong text.
enum : int32_t {
  kPosition,
  kNormal,
  kNormalize,
  kLightSetup,
  kLightSetupSpecular,
  kDirectional,
  kPoint,
  kSpot,
  kDirectionalSpecular,
  kPointSpecular,
  kSpotSpecular,
  kMaterialDefault,
  kMaterialEmission,
  kMaterialAmbientDiffuse,
  kSpecularOut,
  kNoSpecularOut,
  kVertexColour,
  kConstantColour,
  kSourceFirst,  // eight coordinate sources, by key code
  kTransformFirst = kSourceFirst + 8,  // identity, two-, three-component, projective
  kFragmentCount = kTransformFirst + 4
};
// Needs shifts a 32-bit one by the fragment's index, so index 31 is the last that works. The enum
// now ends at 30 fragments, which leaves room for two.
static_assert(kFragmentCount <= 32, "the needs masks hold 32 fragments");

// Bit n stands for the input that the texts write as %In and that kDeclarations declares at index
// n: colour is bit 2, %I2 and dcl_color.
constexpr uint32_t kInPosition = 1u << 0;
constexpr uint32_t kInNormal = 1u << 1;
constexpr uint32_t kInColour = 1u << 2;
constexpr uint32_t kInCoordinates0 = 1u << 3;
constexpr uint32_t kInCoordinates1 = 1u << 4;
constexpr uint32_t Needs(int32_t fragment) { return 1u << fragment; }

// The position in clip and view space, and the fog factor of the view
// distance by the weights of the fog mode (Direct3D fogs by the shader's
// factor).
constexpr const char* kPositionText =
    "dp4 oPos.x, %I0, c0\n"
    "dp4 oPos.y, %I0, c1\n"
    "dp4 oPos.z, %I0, c2\n"
    "dp4 oPos.w, %I0, c3\n"
    "dp4 @vpos.x, %I0, c4\n"
    "dp4 @vpos.y, %I0, c5\n"
    "dp4 @vpos.z, %I0, c6\n"
    "mov @vpos.w, c51.y\n"
    "abs %TMP0.x, @vpos.z\n"
    "mad %TMP0.y, %TMP0.x, c50.x, c50.y\n"
    "mul %TMP0.z, %TMP0.x, c50.z\n"
    "exp %TMP0.z, -%TMP0.z\n"
    "mul %TMP0.w, %TMP0.x, c50.w\n"
    "mul %TMP0.w, %TMP0.w, %TMP0.w\n"
    "exp %TMP0.w, -%TMP0.w\n"
    "mul %TMP0.y, %TMP0.y, c49.y\n"
    "mad %TMP0.y, %TMP0.z, c49.z, %TMP0.y\n"
    "mad %TMP0.y, %TMP0.w, c49.w, %TMP0.y\n"
    "max %TMP0.y, %TMP0.y, c51.x\n"
    "min oFog, %TMP0.y, c51.y\n";

// Three-component products leave out any translation. The result is not normalised here, since
// kNormalize does that when the key asks for it. The w of 0 matters when the normal is a
// coordinate source with the identity transform, which copies all four components.
constexpr const char* kNormalText =
    "dp3 @nrm.x, %I1, c8\n"
    "dp3 @nrm.y, %I1, c9\n"
    "dp3 @nrm.z, %I1, c10\n"
    "mov @nrm.w, c51.x\n";
// The result goes through a temporary because nrm may not write the register it reads. The copy
// back covers xyz alone and so keeps the w of 0.
constexpr const char* kNormalizeText =
    "nrm %TMP0.xyz, @nrm\n"
    "mov @nrm.xyz, %TMP0\n";
// Clears the sum that the light loops add to. It must run before them, and it is needed even when
// the key names no light type, because the material fragments read @dif regardless.
constexpr const char* kLightSetupText = "mov @dif, c51.x\n";
// The eye sits at the origin of view space, so the negated position is the direction from the
// vertex to the eye.
constexpr const char* kLightSetupSpecularText =
    "mov @dif, c51.x\n"
    "mov @spe, c51.x\n"
    "nrm @eye.xyz, -@vpos\n";

// Directional lights (loop i0): the direction towards the light at +2.
constexpr const char* kDirectionalText =
    "loop aL, i0\n"
    "dp3 %TMP0.x, @nrm, c[aL + 2]\n"
    "max %TMP0.x, %TMP0.x, c51.x\n"
    "mad @dif, %TMP0.x, c[aL], @dif\n"
    "endloop\n";
constexpr const char* kDirectionalSpecularText =
    "loop aL, i0\n"
    "dp3 %TMP0.x, @nrm, c[aL + 2]\n"
    "add %TMP1.xyz, @eye, c[aL + 2]\n"
    "nrm %TMP2.xyz, %TMP1\n"
    "dp3 %TMP0.y, @nrm, %TMP2\n"
    "mov %TMP0.w, c49.x\n"
    "lit %TMP1, %TMP0\n"
    "mad @dif, %TMP1.y, c[aL], @dif\n"
    "mad @spe, %TMP1.z, c[aL], @spe\n"
    "endloop\n";

// Point and spot lights: the direction towards the light into TMP0.xyz,
// the attenuation 1 / (1 + 0 d + q d^2) into TMP1.z.
#define ORRERY_D3D9_TOWARDS_LIGHT                  \
  "add %TMP0.xyz, c[aL + 1], -@vpos\n"             \
  "dp3 %TMP0.w, %TMP0, %TMP0\n"                    \
  "rsq %TMP1.x, %TMP0.w\n"                         \
  "mul %TMP0.xyz, %TMP0, %TMP1.x\n"                \
  "mul %TMP1.y, %TMP0.w, %TMP1.x\n"                \
  "mad %TMP1.z, %TMP0.w, c[aL + 3].z, c[aL + 3].x\n" \
  "mad %TMP1.z, %TMP1.y, c[aL + 3].y, %TMP1.z\n"   \
  "rcp %TMP1.z, %TMP1.z\n"
// The cone of a spot light: 0 outside the outer cone, 1 inside the inner
// one, linear between (a fall-off of 1), into the attenuation.
#define ORRERY_D3D9_SPOT_CONE                 \
  "dp3 %TMP2.x, -%TMP0, c[aL + 2]\n"          \
  "add %TMP2.x, %TMP2.x, -c[aL + 4].x\n"      \
  "mul %TMP2.x, %TMP2.x, c[aL + 4].y\n"       \
  "max %TMP2.x, %TMP2.x, c51.x\n"             \
  "min %TMP2.x, %TMP2.x, c51.y\n"             \
  "mul %TMP1.z, %TMP1.z, %TMP2.x\n"
// Expects the light direction in TMP0.xyz and the attenuation in TMP1.z, so it must follow the
// macros that make them. N.L of 0.5 with an attenuation of 0.25 adds 0.125 of the light's colour.
#define ORRERY_D3D9_DIFFUSE             \
  "dp3 %TMP1.w, @nrm, %TMP0\n"          \
  "max %TMP1.w, %TMP1.w, c51.x\n"       \
  "mul %TMP1.w, %TMP1.w, %TMP1.z\n"     \
  "mad @dif, %TMP1.w, c[aL], @dif\n"
// Works in TMP2 to TMP4, leaving the direction in TMP0 and the attenuation in TMP1.z intact until
// used. The cone's scratch value in TMP2 may be overwritten because it is already multiplied into
// the attenuation.
#define ORRERY_D3D9_DIFFUSE_SPECULAR      \
  "dp3 %TMP2.x, @nrm, %TMP0\n"            \
  "add %TMP3.xyz, @eye, %TMP0\n"          \
  "nrm %TMP4.xyz, %TMP3\n"                \
  "dp3 %TMP2.y, @nrm, %TMP4\n"            \
  "mov %TMP2.w, c49.x\n"                  \
  "lit %TMP3, %TMP2\n"                    \
  "mul %TMP3.yz, %TMP3, %TMP1.z\n"        \
  "mad @dif, %TMP3.y, c[aL], @dif\n"      \
  "mad @spe, %TMP3.z, c[aL], @spe\n"

// The distance comes from d squared times 1 / d, which saves a second root. At distance 2 with a
// quadratic term of 0.25 the attenuation is 1 / (1 + 0.25 x 4) = 0.5.
constexpr const char* kPointText = "loop aL, i1\n" ORRERY_D3D9_TOWARDS_LIGHT ORRERY_D3D9_DIFFUSE "endloop\n";
constexpr const char* kSpotText =
    "loop aL, i2\n" ORRERY_D3D9_TOWARDS_LIGHT ORRERY_D3D9_SPOT_CONE ORRERY_D3D9_DIFFUSE "endloop\n";
constexpr const char* kPointSpecularText =
    "loop aL, i1\n" ORRERY_D3D9_TOWARDS_LIGHT ORRERY_D3D9_DIFFUSE_SPECULAR "endloop\n";
constexpr const char* kSpotSpecularText =
    "loop aL, i2\n" ORRERY_D3D9_TOWARDS_LIGHT ORRERY_D3D9_SPOT_CONE ORRERY_D3D9_DIFFUSE_SPECULAR "endloop\n";
#undef ORRERY_D3D9_TOWARDS_LIGHT
#undef ORRERY_D3D9_SPOT_CONE
#undef ORRERY_D3D9_DIFFUSE
#undef ORRERY_D3D9_DIFFUSE_SPECULAR

// The lit colour: emissive + ambient x global ambient + lights x diffuse,
// the alpha the diffuse's; the colour material takes the vertex colour for
// the emissive (mode 1) or the ambient and diffuse (mode 2).
constexpr const char* kMaterialDefaultText =
    "mov %TMP0, c48\n"
    "mov %TMP1, c45\n"
    "mad %TMP0.xyz, %TMP1, c44, %TMP0\n"
    "mad %TMP0.xyz, @dif, c46, %TMP0\n"
    "mov %TMP0.w, c46.w\n"
    "mov oD0, %TMP0\n";
// The vertex colour stands in for c48 alone, and the alpha still comes from the material's
// diffuse. c45 is first moved to a temporary because a shader model 2 vertex instruction can read
// just one constant register, and the mad already reads c44.
constexpr const char* kMaterialEmissionText =
    "mov %TMP0, %I2\n"
    "mov %TMP1, c45\n"
    "mad %TMP0.xyz, %TMP1, c44, %TMP0\n"
    "mad %TMP0.xyz, @dif, c46, %TMP0\n"
    "mov %TMP0.w, c46.w\n"
    "mov oD0, %TMP0\n";
// The vertex colour replaces both c45 and c46, so the alpha is the vertex's too.
constexpr const char* kMaterialAmbientDiffuseText =
    "mov %TMP0, c48\n"
    "mad %TMP0.xyz, %I2, c44, %TMP0\n"
    "mad %TMP0.xyz, @dif, %I2, %TMP0\n"
    "mov %TMP0.w, %I2.w\n"
    "mov oD0, %TMP0\n";
constexpr const char* kSpecularOutText =
    "mul oD1.xyz, @spe, c47\n"
    "mov oD1.w, c51.x\n";
// Writes black explicitly, so that the second colour output is defined for unlit keys and for lit
// keys without specular.
constexpr const char* kNoSpecularOutText = "mov oD1, c51.x\n";
constexpr const char* kVertexColourText = "mov oD0, %I2\n";
constexpr const char* kConstantColourText = "mov oD0, c51.y\n";

// Coordinate sources: the vertex's sets, the sphere map, the object-space
// position (object linear), the view-space position (eye linear), the
// reflection of the view direction and the view-space normal.
constexpr const char* kSource0Text = "mov @tc0, %I3\n";
constexpr const char* kSource1Text = "mov @tc1, %I4\n";
constexpr const char* kSphereText =
    "nrm %TMP0.xyz, @vpos\n"
    "dp3 %TMP0.w, %TMP0, @nrm\n"
    "add %TMP0.w, %TMP0.w, %TMP0.w\n"
    "mad %TMP1.xyz, @nrm, -%TMP0.w, %TMP0\n"
    "add %TMP1.z, %TMP1.z, c51.y\n"
    "dp3 %TMP1.w, %TMP1, %TMP1\n"
    "rsq %TMP1.w, %TMP1.w\n"
    "mul %TMP1.w, %TMP1.w, c51.z\n"
    "mad @sph.xy, %TMP1, %TMP1.w, c51.z\n"
    "mov @sph.zw, c51.xy\n";
constexpr const char* kObjectLinearText = "mov @opos, %I0\n";
// Computes v - 2 (v.n) n for the unit direction v from the eye to the vertex, which holds for a
// unit normal. With v = (0, 0, -1) and n = (0, 0, 1) the doubled product is -2 and the result (0,
// 0, 1), back towards the eye.
constexpr const char* kReflectionText =
    "nrm %TMP0.xyz, @vpos\n"
    "dp3 %TMP0.w, %TMP0, @nrm\n"
    "add %TMP0.w, %TMP0.w, %TMP0.w\n"
    "mad @rfl.xyz, @nrm, -%TMP0.w, %TMP0\n"
    "mov @rfl.w, c51.y\n";
// The named value each source gives its transform.
constexpr const char* kSourceNames[8] = {"tc0", "tc1", "sph", "opos", "vpos", "rfl", "nrm", "tc0"};

constexpr const char* kIdentityText = "mov oT%UNIT_, @$1\n";
// A 1 in z and a 0 in w make the third element of each row the translation. The pair (0.25, 0.5)
// with a row (2, 0, 0.1, 0) gives 0.5 + 0.1 = 0.6.
constexpr const char* kTwoComponentText =
    "mov %TMP0.xy, @$1\n"
    "mov %TMP0.zw, c51.yx\n"
    "dp4 oT%UNIT_.x, %TMP0, %UNITCON0\n"
    "dp4 oT%UNIT_.y, %TMP0, %UNITCON1\n";
// Here w is 1 instead, so the translation is the fourth element of each row. The source's own w is
// dropped.
constexpr const char* kThreeComponentText =
    "mov %TMP0.xyz, @$1\n"
    "mov %TMP0.w, c51.y\n"
    "dp4 oT%UNIT_.x, %TMP0, %UNITCON0\n"
    "dp4 oT%UNIT_.y, %TMP0, %UNITCON1\n"
    "dp4 oT%UNIT_.z, %TMP0, %UNITCON2\n";
constexpr const char* kProjectiveText =
    "mov %TMP0.xyz, @$1\n"
    "mov %TMP0.w, c51.y\n"
    "dp4 oT%UNIT_.x, %TMP0, %UNITCON0\n"
    "dp4 oT%UNIT_.y, %TMP0, %UNITCON1\n"
    "dp4 oT%UNIT_.z, %TMP0, %UNITCON2\n"
    "dp4 oT%UNIT_.w, %TMP0, %UNITCON3\n";

constexpr uint32_t kPositionNormal = Needs(kPosition) | Needs(kNormal);

// The columns are the text, the input bits, the names set, the names read, the needs mask and the
// flags. The light setups need position and normal on behalf of the loops that follow. The
// material rows and kSpecularOut read @dif or @spe without a needs bit, so the choice must add a
// light setup before them. Empty texts are sources whose value another fragment already makes,
// reached through the needs mask; source 7 reuses source 0 this way.
const D3D9ShaderFragment kFragments[kFragmentCount] = {
    {kPositionText, kInPosition, "vpos", "", 0, 0},
    {kNormalText, kInNormal, "nrm", "", 0, 0},
    {kNormalizeText, 0, "", "nrm", Needs(kNormal), 0},
    {kLightSetupText, 0, "dif", "", kPositionNormal, 0},
    {kLightSetupSpecularText, 0, "dif spe eye", "vpos", kPositionNormal, 0},
    {kDirectionalText, 0, "", "nrm dif", Needs(kLightSetup), 0},
    {kPointText, 0, "", "nrm dif vpos", Needs(kLightSetup), 0},
    {kSpotText, 0, "", "nrm dif vpos", Needs(kLightSetup), 0},
    {kDirectionalSpecularText, 0, "", "nrm dif spe eye", Needs(kLightSetupSpecular), 0},
    {kPointSpecularText, 0, "", "nrm dif spe eye vpos", Needs(kLightSetupSpecular), 0},
    {kSpotSpecularText, 0, "", "nrm dif spe eye vpos", Needs(kLightSetupSpecular), 0},
    {kMaterialDefaultText, 0, "", "dif", 0, 0},
    {kMaterialEmissionText, kInColour, "", "dif", 0, 0},
    {kMaterialAmbientDiffuseText, kInColour, "", "dif", 0, 0},
    {kSpecularOutText, 0, "", "spe", 0, 0},
    {kNoSpecularOutText, 0, "", "", 0, 0},
    {kVertexColourText, kInColour, "", "", 0, 0},
    {kConstantColourText, 0, "", "", 0, 0},
    {kSource0Text, kInCoordinates0, "tc0", "", 0, 0},
    {kSource1Text, kInCoordinates1, "tc1", "", 0, 0},
    {kSphereText, 0, "sph", "nrm vpos", kPositionNormal, 0},
    {kObjectLinearText, kInPosition, "opos", "", 0, 0},
    {"", 0, "", "", Needs(kPosition), 0},
    {kReflectionText, 0, "rfl", "nrm vpos", kPositionNormal, 0},
    {"", 0, "", "", Needs(kNormal), 0},
    {"", 0, "", "", Needs(kSourceFirst), 0},
    {kIdentityText, 0, "", "$1", 0, kFragmentPerUnitConstants},
    {kTwoComponentText, 0, "", "$1", 0, kFragmentPerUnitConstants},
    {kThreeComponentText, 0, "", "$1", 0, kFragmentPerUnitConstants},
    {kProjectiveText, 0, "", "$1", 0, kFragmentPerUnitConstants},
};
const char* const kDeclarations[kLinkerInputKinds] = {"dcl_position ", "dcl_normal ", "dcl_color ", "dcl_texcoord0 ",
                                                      "dcl_texcoord1 "};
const D3D9FragmentLibrary kLibrary{kFragments, kFragmentCount, kDeclarations};

}  // namespace

const D3D9FragmentLibrary& GeneratedVertexFragments() { return kLibrary; }

// Fragments are added in the order in which their values depend on one another. Once an Add fails,
// added stays false and the later ones are skipped; the list then holds a partial choice that must
// not be linked.
bool ChooseVertexFragments(uint64_t key, D3D9FragmentList& list) {
  const bool normalize = KeyBit(key, kKeyNormalizeBit);
  const bool colour = KeyBit(key, kKeyVertexColorBit);
  const bool specular = KeyBit(key, kKeySeparateSpecularBit);
  bool added = list.Add(kPosition);
  if (KeyBit(key, kKeyLightingBit)) {
    // Normalising comes ahead of the light loops, which read @nrm. kNormal itself is not added by
    // this function; it comes in through the needs masks.
    if (normalize) added = added && list.Add(kNormalize);
    added = added && list.Add(specular ? kLightSetupSpecular : kLightSetup);
    const uint32_t types = LightTypes(key);
    if ((types & kGenDirectionalBit) != 0) added = added && list.Add(specular ? kDirectionalSpecular : kDirectional);
    if ((types & kGenPointBit) != 0) added = added && list.Add(specular ? kPointSpecular : kPoint);
    if ((types & kGenSpotBit) != 0) added = added && list.Add(specular ? kSpotSpecular : kSpot);
    const int32_t mode = ColorMaterial(key);
    // Without a vertex colour the mode is ignored, since the other two fragments read the colour
    // input. Any mode besides 0 and 1 selects the ambient and diffuse form.
    const int32_t material = !colour || mode == 0 ? kMaterialDefault
                             : mode == 1          ? kMaterialEmission
                                                  : kMaterialAmbientDiffuse;
    added = added && list.Add(material);
    added = added && list.Add(specular ? kSpecularOut : kNoSpecularOut);
  } else {
    added = added && list.Add(colour ? kVertexColour : kConstantColour);
    added = added && list.Add(kNoSpecularOut);
  }
  const int32_t units = UnitsInUse(key);
  for (int32_t unit = 0; unit < units && added; ++unit) {
    const int32_t source = TexSource(key, unit);
    // Sources 2, 5 and 6 (sphere map, reflection, normal) read @nrm. An unlit key has not added
    // kNormalize yet, whereas a lit key or an earlier unit may have, and such repeats are left to
    // the list. The loop condition makes added true here, so plain assignment loses no failure.
    if (normalize && (source == 2 || source == 5 || source == 6)) added = list.Add(kNormalize);
    added = added && list.Add(kSourceFirst + source);
  }
  // A second pass puts the transforms after all the sources. Each gets its source's register name
  // for $1 and its unit number for the output and matrix, so units that share a source can still
  // have different matrices.
  for (int32_t unit = 0; unit < units && added; ++unit)
    added = list.Add(kTransformFirst + TexKind(key, unit), kSourceNames[TexSource(key, unit)], unit);
  return added;
}

D3D9LinkedShader LinkVertexShaderForKey(uint64_t key) {
  D3D9FragmentList list(kLibrary);
  // A failed choice returns an error text in place of a shader, so the caller must look at the
  // error before using the result.
  if (!ChooseVertexFragments(key, list)) {
    D3D9LinkedShader failed;
    failed.error = "the key needs more fragments than a list holds";
    return failed;
  }
  return LinkFragments(list);
}

}  // namespace orrery::d3d9
