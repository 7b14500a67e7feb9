/*
 * Turns a block of fixed-function state into a compact key, orders such keys, and writes the GLSL
 * ES vertex and fragment texts that reproduce the state. A key goes through Init and then
 * BuildFixedFunctionKey, which folds equivalent states onto equal values so that they can share a
 * program. Each of the three orders looks at the fields that matter to it, so draws that differ
 * elsewhere count as equivalent. The two generators have to agree with each other: varyings
 * declared by one are declared with the same type by the other, and both take units, fog and
 * texture coordinate widths from the same key.
 */
#include "gfx/gl/gles2/FixedFunctionKey.h"

#include <algorithm>
#include <cstdio>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/gl/gles2/Gles2Names.h"
#include "render/device/BuiltinNameTables.h"

namespace orrery {

namespace names = gles2_names;

// BuildFixedFunctionKey does not write every field in every case, so a key that skips this step
// can carry values left from an earlier draw. The combiner words start at -1 and separateSpecular
// at 1; an unlit key keeps that 1 whatever the state says.
void FixedFunctionKey::Init(FixedFunctionKey& key) {
  for (int32_t i = 0; i < kFixedFunctionUnits; ++i) {
    key.colourCombiner[i] = -1;
    key.alphaCombiner[i] = -1;
    key.cubeUnit[i] = 0;
    key.texGenMode[i] = 0;
  }
  key.unitCount = 0;
  key.lighting = 0;
  key.separateSpecular = 1;
  key.directionalOnly = 0;
  key.lightCount = 0;
  key.fogMode = 0;
  key.alphaFunc = 0;
  key.constantColour = 0;
  key.colourMaterialAmbientDiffuse = 0;
  key.colourMaterialEmission = 0;
  key.reserved = 0;
}

// Expects a key fresh from Init. Each value is reduced to what changes the generated text or the
// order: counts are clamped to their arrays, and codes that mean the same thing are merged, so
// fewer distinct keys and programs arise.
void BuildFixedFunctionKey(const FixedFunctionStateBlock& state, FixedFunctionKey& key, int32_t fogMode) {
  if (state.lighting) {
    key.lighting = 1;
    key.separateSpecular = state.separateSpecular ? 1 : 0;
    // Eight is the length of lightTypes, so the clamp also bounds the loop below.
    const int32_t count = std::clamp(state.lightCount, 0, 8);
    bool directional = true;
    // With no lights the loop does not run and directional stays true, so a lit key without lights
    // is marked directional with a count of 0. A single light of another type clears it for the
    // whole key, since one helper function serves all the lights of a text.
    for (int32_t i = 0; i < count; ++i) directional = directional && state.lightTypes[i] == 1;
    key.directionalOnly = directional ? 1 : 0;
    // Lights of other kinds are evaluated four at a time, so that one
    // program serves any count up to four.
    key.lightCount = static_cast<int8_t>(directional ? count : (count + 3) / 4 * 4);
  } else {
    // separateSpecular and directionalOnly are left at Init's values, so all unlit states give the
    // same lighting part however their light settings differ.
    key.lighting = 0;
    key.lightCount = 0;
  }
  switch (state.colourMaterialMode) {
    case 0: break;
    case 1: key.colourMaterialEmission = 1; break;
    case 2: key.colourMaterialAmbientDiffuse = 1; break;
    default:
      ReportErrorString(FormatString(names::kColorMaterialFormat, state.colourMaterialMode), 0, __FILE__, __LINE__,
                        kReportError);
      break;
  }
  // Without a colour in the vertices the vertex text reads the colour from a uniform instead of an
  // attribute, which makes it a different program.
  key.constantColour = state.vertexColourPresent ? 0 : 1;
  key.unitCount = std::clamp(state.unitCount, 0, kFixedFunctionUnits);
  // Units at or above the count keep Init's values. CompareUnits and both generators stop at the
  // count as well.
  for (int32_t i = 0; i < key.unitCount; ++i) {
    key.cubeUnit[i] = state.unitDimension[i] == 4 ? 1 : 0;
    key.colourCombiner[i] = state.unitColourCombiner[i];
    key.alphaCombiner[i] = state.unitAlphaCombiner[i];
    key.texGenMode[i] = state.unitTexGenMode[i];
  }
  // 0 and -1 (fog not set yet) both mean no fog. Values above 3 become 3 and other negative ones
  // become 0, so the generators meet 0 to 3 here.
  key.fogMode = static_cast<int8_t>(fogMode == 0 || fogMode == -1 ? 0 : std::clamp(fogMode, 0, 3));
  const int32_t alpha = state.alphaFunc;
  // 0, 8 and codes outside that range all become 0, no alpha test, so those states share one
  // fragment text. Codes 1 to 7 pass through unchanged.
  key.alphaFunc = static_cast<uint8_t>(alpha == 0 || alpha == 8 || alpha < 0 || alpha > 8 ? 0 : alpha);
}

namespace {

// One step of a lexicographic comparison: answers when the fields differ.
#define ORRERY_KEY_FIELD(field)           \
  if (a.field != b.field) {               \
    return a.field < b.field ? -1 : 1;    \
  }

// Returns -1, 0 or 1. The three-way result lets a caller tell "equal so far, go on with the next
// part" from "greater", which a plain less-than could not say.
int32_t CompareLightingPart(const FixedFunctionKey& a, const FixedFunctionKey& b) {
  ORRERY_KEY_FIELD(lighting)
  ORRERY_KEY_FIELD(separateSpecular)
  ORRERY_KEY_FIELD(directionalOnly)
  ORRERY_KEY_FIELD(lightCount)
  ORRERY_KEY_FIELD(constantColour)
  ORRERY_KEY_FIELD(colourMaterialAmbientDiffuse)
  ORRERY_KEY_FIELD(colourMaterialEmission)
  return 0;
}

// The unit count first, then unit by unit (only units below the count).
int32_t CompareUnits(const FixedFunctionKey& a, const FixedFunctionKey& b, bool combiners) {
  // Once past this line both counts are equal, so a's count bounds the loop for both keys.
  ORRERY_KEY_FIELD(unitCount)
  const int32_t count = std::clamp(a.unitCount, 0, kFixedFunctionUnits);
  for (int32_t i = 0; i < count; ++i) {
    // The macro works on array elements too: it pastes the whole text cubeUnit[i] after a. and b.,
    // so the index is used on both sides.
    ORRERY_KEY_FIELD(cubeUnit[i])
    ORRERY_KEY_FIELD(texGenMode[i])
    if (combiners) {
      ORRERY_KEY_FIELD(colourCombiner[i])
      ORRERY_KEY_FIELD(alphaCombiner[i])
    }
  }
  return 0;
}

#undef ORRERY_KEY_FIELD

}  // namespace

// Takes in every field group, so two keys are equivalent here when they agree in all the fields
// that count. As the order of a sorted container it has to stay a strict order: each step returns
// only when the fields differ.
bool FixedFunctionKeyLess::operator()(const FixedFunctionKey& a, const FixedFunctionKey& b) const {
  if (int32_t c = CompareLightingPart(a, b); c != 0) return c < 0;
  if (a.fogMode != b.fogMode) return a.fogMode < b.fogMode;
  if (int32_t c = CompareUnits(a, b, true); c != 0) return c < 0;
  if (a.reserved != b.reserved) return a.reserved < b.reserved;
  return a.alphaFunc < b.alphaFunc;
}

// Leaves out the combiner words, the alpha test and reserved, because the vertex text does not
// depend on them. Two draws that differ in the alpha test alone can therefore share a vertex
// shader. A field that GenerateVertexShaderText starts to read has to be compared here too, or
// keys that need different texts would count as the same.
bool VertexKeyLess::operator()(const FixedFunctionKey& a, const FixedFunctionKey& b) const {
  if (int32_t c = CompareLightingPart(a, b); c != 0) return c < 0;
  if (a.fogMode != b.fogMode) return a.fogMode < b.fogMode;
  return CompareUnits(a, b, false) < 0;
}

// Leaves out the lighting part: its result reaches the fragment text through the colour varying,
// which looks the same lit or unlit. The rule of VertexKeyLess holds here for
// GenerateFragmentShaderText.
bool FragmentKeyLess::operator()(const FixedFunctionKey& a, const FixedFunctionKey& b) const {
  if (a.fogMode != b.fogMode) return a.fogMode < b.fogMode;
  if (int32_t c = CompareUnits(a, b, true); c != 0) return c < 0;
  if (a.reserved != b.reserved) return a.reserved < b.reserved;
  return a.alphaFunc < b.alphaFunc;
}

// Bits 0-7 hold the source and modifier of a1, bits 16-23 those of a0, and bits 24-31 the scale.
// Bit 15 chooses how bits 8-14 are read: clear, they are the operation code; set, they hold a
// third operand and a short operation code. For example 0x01010100 gives a0 source 1 (texel), a1
// source 0 (previous), operation 1 and scale 1, that is texel times previous.
DecodedCombiner DecodeCombinerWord(uint32_t word) {
  DecodedCombiner d = {};
  d.a1Source = static_cast<int32_t>(word & 3);
  d.a1Modifier = static_cast<int32_t>((word >> 2) & 0x3F);
  d.a0Source = static_cast<int32_t>((word >> 16) & 3);
  d.a0Modifier = static_cast<int32_t>((word >> 18) & 0x3F);
  d.scale = static_cast<int32_t>((word >> 24) & 0xFF);
  if ((word & 0x8000u) == 0) {
    d.operation = static_cast<int32_t>((word >> 8) & 0xFF);
    d.a2Source = 0;
    d.a2Modifier = 0;
    return d;
  }
  d.a2Source = static_cast<int32_t>((word >> 8) & 3);
  // The two bits map to odd modifiers: 0 becomes 1 (the alpha) and 1 becomes 3 (one minus the
  // alpha), so a blend factor a2 is taken from an alpha channel.
  d.a2Modifier = 2 * static_cast<int32_t>((word >> 11) & 3) + 1;
  // The short codes become the generator's own: 0 the blend of a0 and a1 by a2, 1
  // multiply-then-add, 3 multiply-then-subtract. Code 2 is reported and treated as the blend, so
  // the caller still gets an operation it can write.
  switch ((word >> 13) & 3) {
    case 0: d.operation = 5; break;
    case 1: d.operation = 8; break;
    case 3: d.operation = 9; break;
    default:
      ReportErrorString(names::kThreeOperandFormText, 0, __FILE__, __LINE__, kReportError);
      d.operation = 5;
      break;
  }
  return d;
}

namespace {

void AppendInt(std::string& out, int32_t value) { out += std::to_string(value); }

const char* ChannelType(int32_t channels) {
  return channels == kChannelsAll ? "vec4" : channels == kChannelsColour ? "vec3" : "float";
}

// Components of a unit's coordinate varying: three for a cube map, four for mode 2, whose fourth
// component the fragment text divides by, otherwise two. Both generators take the width from here,
// because GLSL ES programs link only when a varying has the same type in both shaders.
int32_t TexCoordWidth(const FixedFunctionKey& key, int32_t unit) {
  if (key.cubeUnit[unit] != 0) return 3;
  return key.texGenMode[unit] == 2 ? 4 : 2;
}

void DeclareColourVarying(std::string& out) {
  out += "varying lowp vec4 ";
  out += names::kColorVarying;
  out += ";\n";
}

void DeclareTexCoordVarying(std::string& out, const FixedFunctionKey& key, int32_t unit) {
  out += "varying highp vec";
  AppendInt(out, TexCoordWidth(key, unit));
  out += " ";
  out += names::kTexCoordVaryingPrefix;
  AppendInt(out, unit);
  out += ";\n";
}

void DeclareUniform(std::string& out, const char* type, const char* name) {
  out += "uniform ";
  out += type;
  out += " ";
  out += name;
  out += ";\n";
}

// Returned as std::string so that the generators can join it to literals with +, which two plain
// character pointers do not allow.
std::string MatrixName(int32_t slot) { return names::kMatrixSlotNames[slot]; }
std::string VectorName(int32_t index) { return BuiltinVectorName(index); }

// Built-in vector indices the generated texts read.
constexpr int32_t kAmbientLight = 32;
constexpr int32_t kFixedColour = 101;
// The first of one vector per unit: units 0 to 7 use 102 to 109, right up to the material values
// at 110. More units would run into those.
constexpr int32_t kStageColour0 = 102;
constexpr int32_t kMaterialEmission = 110;
constexpr int32_t kMaterialAmbient = 111;
constexpr int32_t kMaterialDiffuse = 112;
constexpr int32_t kMaterialSpecular = 113;
constexpr int32_t kMaterialShininess = 114;
constexpr int32_t kAlphaReference = 115;
constexpr int32_t kFogColour = 116;
constexpr int32_t kFogValues = 117;
// Matrix slots.
constexpr int32_t kSlotMvp = 0;
constexpr int32_t kSlotMv = 1;
constexpr int32_t kSlotInverseTransposeMv = 5;
// Unit i reads matrix slot 6 + i.
constexpr int32_t kSlotTexture0 = 6;

// A light: w 0 is a direction towards the light, else an eye-space
// position. Attenuation x and y are the spot cone's cosine and fall-off,
// z the quadratic attenuation, w the spot exponent (x below -1: no spot).
constexpr const char* kLightHelpers =
    "mediump vec3 orr_DirectionalLight(highp vec3 n, highp vec4 colour, highp vec4 position,\n"
    "                                  mediump vec3 diffuse, mediump vec3 specular) {\n"
    "  highp vec3 l = normalize(position.xyz);\n"
    "  highp float d = max(dot(n, l), 0.0);\n"
    "  mediump vec3 result = colour.rgb * diffuse * d;\n"
    "  if (d > 0.0) {\n"
    "    highp vec3 h = normalize(l + vec3(0.0, 0.0, 1.0));\n"
    "    result += colour.rgb * specular * pow(max(dot(n, h), 0.0), orr_MaterialShininess.x);\n"
    "  }\n"
    "  return result;\n"
    "}\n"
    "mediump vec3 orr_AnyLight(highp vec3 n, highp vec3 eye, highp vec4 colour, highp vec4 position,\n"
    "                          highp vec4 spotDirection, highp vec4 attenuation,\n"
    "                          mediump vec3 diffuse, mediump vec3 specular) {\n"
    "  highp vec3 toLight = position.xyz - eye * position.w;\n"
    "  highp vec3 l = normalize(toLight);\n"
    "  highp float factor = position.w > 0.0 ? 1.0 / (1.0 + attenuation.z * dot(toLight, toLight)) : 1.0;\n"
    "  if (attenuation.x >= -1.0) {\n"
    "    highp float c = dot(l, normalize(spotDirection.xyz));\n"
    "    factor *= c >= attenuation.x ? pow(max(c, 0.0), attenuation.w) : 0.0;\n"
    "  }\n"
    "  highp float d = max(dot(n, l), 0.0);\n"
    "  mediump vec3 result = colour.rgb * diffuse * d;\n"
    "  if (d > 0.0) {\n"
    "    highp vec3 h = normalize(l + vec3(0.0, 0.0, 1.0));\n"
    "    result += colour.rgb * specular * pow(max(dot(n, h), 0.0), orr_MaterialShininess.x);\n"
    "  }\n"
    "  return result * factor;\n"
    "}\n";

}  // namespace

// Has to be true in every case where GenerateVertexShaderText writes a use of eyePosition: lights
// that are not all directional, fog, and reflection in mode 4. If a new use is added there without
// a case here, the text names a variable that it never declares.
bool KeyNeedsEyePosition(const FixedFunctionKey& key) {
  if (key.lighting != 0 && key.lightCount > 0 && key.directionalOnly == 0) return true;
  if (key.fogMode > 0) return true;
  const int32_t count = std::clamp(key.unitCount, 0, kFixedFunctionUnits);
  for (int32_t i = 0; i < count; ++i) {
    if (key.texGenMode[i] == 4) return true;
  }
  return false;
}

// Writes declarations first and main after them, in the order the language needs. Inside main the
// eye position comes before the texture coordinates, fog and lighting that may read it. Several
// conditions appear twice, once for a declaration and once for its use, and the two have to stay
// the same.
std::string GenerateVertexShaderText(const FixedFunctionKey& key) {
  std::string out;
  out.reserve(2048);
  const bool needEye = KeyNeedsEyePosition(key);
  const int32_t units = std::clamp(key.unitCount, 0, kFixedFunctionUnits);
  DeclareUniform(out, "highp mat4", names::kMatrixSlotNames[kSlotMvp]);
  if (needEye) DeclareUniform(out, "highp mat4", names::kMatrixSlotNames[kSlotMv]);
  out += "attribute highp vec4 ";
  out += names::kAttributeNames[0];
  out += ";\nattribute highp vec3 ";
  out += names::kAttributeNames[2];
  out += ";\n";
  // Attribute 1 is declared only when the vertices carry colours; main makes the same choice when
  // it sets colour.
  if (key.constantColour != 0) {
    DeclareUniform(out, "lowp vec4", BuiltinVectorName(kFixedColour));
  } else {
    out += "attribute lowp vec4 ";
    out += names::kAttributeNames[1];
    out += ";\n";
  }
  DeclareColourVarying(out);
  if (key.fogMode > 0) {
    DeclareUniform(out, "highp vec4", BuiltinVectorName(kFogValues));
    out += "varying highp float ";
    out += names::kFogVarying;
    out += ";\n";
  }
  for (int32_t i = 0; i < units; ++i) {
    out += "attribute highp vec4 ";
    out += names::kAttributeNames[3 + i];
    out += ";\n";
    DeclareTexCoordVarying(out, key, i);
    DeclareUniform(out, "highp mat4", names::kMatrixSlotNames[kSlotTexture0 + i]);
  }
  if (key.lighting != 0) {
    DeclareUniform(out, "highp mat4", names::kMatrixSlotNames[kSlotInverseTransposeMv]);
    // These four are declared whenever lighting is on, even if the vertex colour stands in for
    // some of them.
    for (int32_t v : {kMaterialEmission, kMaterialAmbient, kMaterialDiffuse, kMaterialSpecular}) {
      DeclareUniform(out, "lowp vec4", BuiltinVectorName(v));
    }
    DeclareUniform(out, "highp vec4", BuiltinVectorName(kMaterialShininess));
    if (key.lightCount > 0) {
      DeclareUniform(out, "lowp vec4", BuiltinVectorName(kAmbientLight));
      // All four lights are declared whatever the count: for light k the vectors k (colour), 8 + k
      // (position), 16 + k (spot direction) and 24 + k (attenuation).
      for (int32_t k = 0; k < 4; ++k) {
        for (int32_t base : {0, 8, 16, 24}) DeclareUniform(out, "highp vec4", BuiltinVectorName(base + k));
      }
      // The helpers read orr_MaterialShininess, and GLSL wants a name declared before its use, so
      // they follow the uniforms.
      out += kLightHelpers;
    }
  }
  out += "void main() {\n";
  out += "  gl_Position = " + MatrixName(kSlotMvp) + " * " + names::kAttributeNames[0] + ";\n";
  out += "  lowp vec4 colour = ";
  out += key.constantColour != 0 ? VectorName(kFixedColour) : std::string(names::kAttributeNames[1]);
  out += ";\n";
  if (needEye) {
    out += "  highp vec3 eyePosition = (" + MatrixName(kSlotMv) + " * " + names::kAttributeNames[0] + ").xyz;\n";
  }
  for (int32_t i = 0; i < units; ++i) {
    const std::string varying = names::kTexCoordVaryingPrefix + std::to_string(i);
    const std::string product =
        "(" + MatrixName(kSlotTexture0 + i) + " * " + names::kAttributeNames[3 + i] + ")";
    if (key.cubeUnit[i] != 0) {
      out += "  " + varying + " = " + product + ".xyz;\n";
      if (key.texGenMode[i] == 4) {
        // Reads back the varying written just before, which a vertex shader may do. The
        // transformed coordinate acts as the normal, and the normalized eye position as the
        // incoming direction.
        out += "  " + varying + " = reflect(normalize(eyePosition), normalize(" + varying + "));\n";
      }
    } else if (key.texGenMode[i] == 2) {
      // Mode 2 hands on all four components and leaves the division by w to the fragment text,
      // since a quotient taken per vertex would not interpolate correctly across a triangle.
      out += "  " + varying + " = " + product + ";\n";
    } else {
      out += "  highp vec4 coordinates" + std::to_string(i) + " = " + product + ";\n";
      out += "  " + varying + " = coordinates" + std::to_string(i) + ".xy;\n";
    }
  }
  if (key.fogMode > 0) {
    const std::string fog = names::kFogVarying;
    const std::string values = VectorName(kFogValues);
    // The view looks along negative z, so the absolute value gives the depth. The factor below is
    // 1 where the fog has no effect and 0 where it covers the colour, as the fragment text's mix
    // expects.
    out += "  highp float fogDistance = abs(eyePosition.z);\n";
    if (key.fogMode == 1) {
      // Linear fog. With z = -0.05 and w = 1.5, a distance of 10 gives 1.0, 20 gives 0.5 and 30
      // gives 0.0.
      out += "  " + fog + " = clamp(fogDistance * " + values + ".z + " + values + ".w, 0.0, 1.0);\n";
    } else if (key.fogMode == 2) {
      out += "  " + fog + " = clamp(exp2(-fogDistance * " + values + ".x), 0.0, 1.0);\n";
    } else {
      out += "  highp float fogAmount = fogDistance * " + values + ".y;\n";
      // Squared exponential fog. The minus binds to the first factor alone, which still makes the
      // product the negated square.
      out += "  " + fog + " = clamp(exp2(-fogAmount * fogAmount), 0.0, 1.0);\n";
    }
  }
  if (key.lighting != 0) {
    const std::string emission =
        key.colourMaterialEmission != 0 ? std::string("colour") : VectorName(kMaterialEmission);
    const bool vertexAmbientDiffuse = key.colourMaterialAmbientDiffuse != 0;
    const std::string ambient = vertexAmbientDiffuse ? std::string("colour") : VectorName(kMaterialAmbient);
    const std::string diffuse = vertexAmbientDiffuse ? std::string("colour") : VectorName(kMaterialDiffuse);
    out += "  mediump vec3 lit = " + emission + ".rgb";
    // The ambient light's uniform is declared under this same condition. Lighting without any
    // lights therefore yields the emission alone.
    if (key.lightCount > 0) out += " + " + ambient + ".rgb * " + VectorName(kAmbientLight) + ".rgb";
    out += ";\n";
    if (key.lightCount > 0) {
      out += "  highp vec3 normal = normalize((" + MatrixName(kSlotInverseTransposeMv) + " * vec4(" +
             names::kAttributeNames[2] + ", 0.0)).xyz);\n";
      // A key may count up to eight lights, but uniforms exist for four. When the lights are not
      // all directional, the count was rounded up to a multiple of four, so all four calls are
      // written and unused lights must have a black colour to add nothing.
      const int32_t count = std::min<int32_t>(4, key.lightCount);
      for (int32_t k = 0; k < count; ++k) {
        const std::string c = VectorName(k);
        const std::string p = VectorName(8 + k);
        if (key.directionalOnly != 0) {
          out += "  lit += orr_DirectionalLight(normal, " + c + ", " + p + ", " + diffuse + ".rgb, " +
                 VectorName(kMaterialSpecular) + ".rgb);\n";
        } else {
          out += "  lit += orr_AnyLight(normal, eyePosition, " + c + ", " + p + ", " + VectorName(16 + k) + ", " +
                 VectorName(24 + k) + ", " + diffuse + ".rgb, " + VectorName(kMaterialSpecular) + ".rgb);\n";
        }
      }
    }
    // The alpha comes from the diffuse colour alone; lights do not change it. The sum is clamped
    // only after all lights are added.
    out += "  " + std::string(names::kColorVarying) + " = vec4(clamp(lit, 0.0, 1.0), " + diffuse + ".a);\n";
  } else {
    out += "  " + std::string(names::kColorVarying) + " = colour;\n";
  }
  out += "}\n";
  return out;
}

// Modifiers 0 and 2 take the channels asked for, 1 and 3 repeat the alpha, and 2 and 3 subtract
// from one first. The bracket closes before the channel suffix, so the suffix applies to the
// finished difference: source 1 with modifier 3 for the colour channels gives "(1.0 - texel).aaa".
void WriteCombinerOperand(std::string& out, int32_t modifier, int32_t stage, int32_t channels, int32_t source) {
  out += "(";
  if (modifier == 2 || modifier == 3) out += "1.0 - ";
  switch (source) {
    case 0: out += "previous"; break;
    case 1: out += "texel"; break;
    case 2:
      out += BuiltinVectorName(kStageColour0 + stage);
      break;
    case 3: out += names::kColorVarying; break;
    default:
      LogPrintf(names::kSourceFormat, source);
      // Keeps the text valid for a source code it does not know. Words taken apart by
      // DecodeCombinerWord have two-bit sources and do not get here.
      out += "vec4(1.0)";
      break;
  }
  out += ")";
  if (modifier == 0 || modifier == 2) {
    if (channels == kChannelsColour) out += ".rgb";
    if (channels == kChannelsAlpha) out += ".a";
  } else if (modifier == 1 || modifier == 3) {
    out += channels == kChannelsAll ? ".aaaa" : channels == kChannelsColour ? ".aaa" : ".a";
  }
}

// Writes one assignment to colour, or nothing for an alpha word with a dot product. The operands
// are built as text first and then joined by the operation. Sums are bracketed so that the scale
// at the end multiplies the whole expression.
void WriteCombinerStatement(std::string& out, int32_t stage, uint32_t word, int32_t channels) {
  const DecodedCombiner d = DecodeCombinerWord(word);
  const bool dot = d.operation == 6 || d.operation == 7;
  if (dot && channels == kChannelsAlpha) return;
  // A dot product yields one number for all channels, so the target widens to the whole vector,
  // while its operands stay three-component vectors to match vec3(0.5).
  if (dot) channels = kChannelsAll;
  out += "    colour";
  if (channels == kChannelsColour) out += ".rgb";
  if (channels == kChannelsAlpha) out += ".a";
  out += " = clamp(";
  std::string a0;
  std::string a1;
  std::string a2;
  const int32_t operandChannels = dot ? kChannelsColour : channels;
  WriteCombinerOperand(a0, d.a0Modifier, stage, operandChannels, d.a0Source);
  WriteCombinerOperand(a1, d.a1Modifier, stage, operandChannels, d.a1Source);
  WriteCombinerOperand(a2, d.a2Modifier, stage, operandChannels, d.a2Source);
  const std::string type = ChannelType(channels);
  std::string expression;
  switch (d.operation) {
    case 0: expression = a0; break;
    case 1: expression = a0 + " * " + a1; break;
    case 2: expression = "(" + a0 + " + " + a1 + ")"; break;
    case 3: expression = "(" + a0 + " + " + a1 + " - " + type + "(0.5))"; break;
    case 4: expression = "(" + a0 + " - " + a1 + ")"; break;
    // Blend: a2 at 1 gives a0 and a2 at 0 gives a1.
    case 5: expression = "(" + a0 + " * " + a2 + " + " + a1 + " * (1.0 - " + a2 + "))"; break;
    case 6:
    case 7: {
      // Both operands hold signed directions packed into 0 to 1. Two vectors of (0.5, 0.5, 1.0)
      // become (0, 0, 0.5) each, their dot product is 0.25, and the factor 4 brings it to 1.0.
      const std::string product = "4.0 * dot(" + a0 + " - vec3(0.5), " + a1 + " - vec3(0.5))";
      if (d.operation == 7) {
        expression = "vec4(" + product + ")";
      } else {
        // Operation 6 takes its alpha from a0, with a0's own modifier, where operation 7 spreads
        // the dot product over all four channels.
        std::string alpha;
        WriteCombinerOperand(alpha, d.a0Modifier, stage, kChannelsAlpha, d.a0Source);
        expression = "vec4(vec3(" + product + "), " + alpha + ")";
      }
      break;
    }
    case 8: expression = "(" + a0 + " * " + a2 + " + " + a1 + ")"; break;
    case 9: expression = "(" + a0 + " * " + a2 + " - " + a1 + ")"; break;
    default:
      ReportErrorString(FormatString(names::kOperationFormat, d.operation), 0, __FILE__, __LINE__, kReportError);
      expression = type + "(1.0)";
      break;
  }
  out += expression;
  if (d.scale != 1) {
    out += " * ";
    AppendInt(out, d.scale);
    // GLSL ES 1.00 does not convert an integer to a float by itself, so the scale needs its
    // decimal part: 2 is written as "2.0".
    out += ".0";
  }
  out += ", 0.0, 1.0);\n";
}

// Each stage gets a block of its own, so texel and previous can be declared anew in every one. The
// block reads coordinates with the stage's number, which GenerateFragmentShaderText has to declare
// beforehand.
void WriteTextureStageCode(int32_t stage, std::string& out, bool cube, uint32_t colourWord, uint32_t alphaWord) {
  const std::string number = std::to_string(stage);
  out += "  {  // stage " + number + "\n";
  out += "    lowp vec4 texel = ";
  out += cube ? "textureCube(" : "texture2D(";
  out += names::kSamplerPrefix + number + ", coordinates" + number + ");\n";
  // A copy is needed because the colour statement overwrites colour.rgb before the alpha statement
  // runs; both have to see the result of the stage before. Stage 0 starts from the interpolated
  // vertex colour.
  out += "    lowp vec4 previous = ";
  out += stage > 0 ? "colour" : names::kColorVarying;
  out += ";\n";
  const bool dot = (colourWord & 0x8000u) == 0 && (((colourWord >> 8) & 0xFF) == 6 || ((colourWord >> 8) & 0xFF) == 7);
  if (colourWord == alphaWord || dot) {
    // A dot product writes all four channels: the alpha word has nothing
    // left to write.
    WriteCombinerStatement(out, stage, colourWord, dot ? kChannelsColour : kChannelsAll);
  } else {
    // Different words need two statements, the first for rgb and the second for alpha.
    WriteCombinerStatement(out, stage, colourWord, kChannelsColour);
    WriteCombinerStatement(out, stage, alphaWord, kChannelsAlpha);
  }
  out += "  }\n";
}

// The order in main is fixed: coordinates, stages from first to last, fog, then the alpha test.
// Each stage builds on the colour left by the one before it.
std::string GenerateFragmentShaderText(const FixedFunctionKey& key) {
  std::string out;
  out.reserve(2048);
  const bool alphaTest = key.alphaFunc != 0 && key.alphaFunc != 8;
  const int32_t units = std::clamp(key.unitCount, 0, kFixedFunctionUnits);
  // GLSL ES has no default float precision in fragment shaders, so without this line unqualified
  // floats would not compile.
  out += "precision mediump float;\n";
  DeclareColourVarying(out);
  if (alphaTest) DeclareUniform(out, "lowp vec4", BuiltinVectorName(kAlphaReference));
  if (key.fogMode > 0) {
    DeclareUniform(out, "lowp vec4", BuiltinVectorName(kFogColour));
    out += "varying highp float ";
    out += names::kFogVarying;
    out += ";\n";
  }
  for (int32_t i = 0; i < units; ++i) {
    DeclareTexCoordVarying(out, key, i);
    const std::string sampler = names::kSamplerPrefix + std::to_string(i);
    DeclareUniform(out, key.cubeUnit[i] != 0 ? "samplerCube" : "sampler2D", sampler.c_str());
    DeclareUniform(out, "lowp vec4", BuiltinVectorName(kStageColour0 + i));
  }
  out += "void main() {\n";
  out += "  lowp vec4 colour = ";
  out += names::kColorVarying;
  out += ";\n";
  // Varyings cannot be written here: each stage reads its coordinates from
  // a local, divided by the fourth component for object-space positions.
  for (int32_t i = 0; i < units; ++i) {
    const std::string n = std::to_string(i);
    const std::string varying = names::kTexCoordVaryingPrefix + n;
    if (key.cubeUnit[i] == 0 && key.texGenMode[i] == 2) {
      out += "  highp vec2 coordinates" + n + " = " + varying + ".xy / " + varying + ".w;\n";
    } else {
      out += "  highp vec" + std::to_string(TexCoordWidth(key, i)) + " coordinates" + n + " = " + varying + ";\n";
    }
  }
  for (int32_t i = 0; i < units; ++i) {
    WriteTextureStageCode(i, out, key.cubeUnit[i] != 0, static_cast<uint32_t>(key.colourCombiner[i]),
                          static_cast<uint32_t>(key.alphaCombiner[i]));
  }
  if (key.fogMode > 0) {
    // A fog factor of 1 keeps the colour and 0 gives the fog colour. The alpha is passed on
    // untouched, so the alpha test below sees the stages' result.
    out += "  gl_FragColor = vec4(mix(" + VectorName(kFogColour) + ".rgb, colour.rgb, " + names::kFogVarying +
           "), colour.a);\n";
  } else {
    out += "  gl_FragColor = colour;\n";
  }
  if (alphaTest) {
    if (key.alphaFunc == 1) {
      // Code 1 never passes, so no comparison is written and every pixel is dropped.
      out += "  discard;\n";
    } else {
      static constexpr const char* kComparisons[8] = {"", "", "<", "==", "<=", ">", "!=", ">="};
      out += "  if (!(colour.a ";
      // The code picks the comparison that lets a pixel through, and the text drops the pixel when
      // it fails. Code 5 gives "if (!(colour.a > reference.x)) discard;", with the reference's
      // real name in place.
      out += kComparisons[std::min<int32_t>(key.alphaFunc, 7)];
      out += " " + VectorName(kAlphaReference) + ".x)) discard;\n";
    }
  }
  out += "}\n";
  return out;
}

}  // namespace orrery
