/*
 * Writes the HLSL source of a fixed-function key's vertex and pixel programs, and records which
 * constant slots and matrices each needs at which buffer offset. It compiles nothing, so the
 * container stays empty here. The vertex writer lights the vertex, generates and transforms
 * texture coordinates and computes fog; the pixel writer samples each unit, folds its combiners
 * into r0, then applies alpha test, specular and fog. Both must be given the same key and fog
 * choice, because the members passed between the stages are declared under matching conditions.
 */
#include "gfx/d3d/d3d11/D3D11FixedFunctionHlsl.h"

#include <cstdio>
#include <string>

namespace orrery::d3d11 {

namespace {

std::string Dec(int32_t value) { return std::to_string(value); }
std::string C(int32_t vector) { return "c[" + Dec(vector) + "]"; }

void AddEntry(FixedProgramCode* code, int32_t slot, int32_t vector) {
  // Each vector is 16 bytes, so vector 9 lands at offset 144.
  code->parameters.push_back({slot, static_cast<uint32_t>(vector) * 16u, 16u});
}

bool NeedsReflection(const FixedFunctionKey& key, int32_t units) {
  for (int32_t i = 0; i < units; ++i) {
    const int32_t s = FixedCoordSource(key, i);
    if (s == kSourceSphereMap || s == kSourceCubeReflection) return true;
  }
  return false;
}
bool AnySource(const FixedFunctionKey& key, int32_t units, int32_t source) {
  for (int32_t i = 0; i < units; ++i)
    if (FixedCoordSource(key, i) == source) return true;
  return false;
}

// The float text of a constant.
std::string F(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
  std::string out = text;
  // A whole number prints without a point, so 1 becomes 1.0 and stays a float literal; 1e-05 is
  // left alone.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

const char* FixedAlphaTestComparison(int32_t function) {
  // Pass conditions of the interface's comparisons (2 less ... 7 greater
  // or equal); the pixel is discarded where the condition is false.
  static constexpr const char* kTable[6] = {"<", "==", "<=", ">", "!=", ">="};
  // Function 5 picks entry 3, the greater-than sign. Null outside 2 to 7 makes the pixel writer
  // fail, except for the never and always cases, which it handles without asking.
  return function >= 2 && function <= 7 ? kTable[function - 2] : nullptr;
}

// Overwrites both outputs and returns true for every key, since unrecognised coordinate sources
// and material modes fall back to defaults.
bool WriteFixedFunctionVertexHlsl(const FixedFunctionKey& key, bool withFog, std::string* text,
                                  FixedProgramCode* code) {
  *code = FixedProgramCode{};
  const int32_t units = DrawnUnitCount(key);
  const bool lighting = key.lighting != 0;
  const int32_t lights = lighting ? (key.lightCount < 0 ? 0 : key.lightCount > kFixedMaxLights ? kFixedMaxLights : key.lightCount) : 0;
  const bool separate = lighting && key.separateSpecular != 0;
  const bool fog = withFog && key.fogMode >= 1 && key.fogMode <= 3;
  const bool reflection = NeedsReflection(key, units);
  const bool eyeNormal = lights > 0 || reflection || AnySource(key, units, kSourceCubeNormal);
  const bool viewVector = separate || reflection;
  // A needed normal also forces this flag, although its text does not read ep: the normal is
  // turned by the model-view matrix, whose offset is recorded only under this flag. The literal
  // c[4] to c[7] in the text must stay in step with kVsModelView.
  const bool eyePosition = lights > 0 || fog || eyeNormal || viewVector || AnySource(key, units, kSourceEyeLinear);
  const bool colourInput = key.vertexColourMissing == 0;
  const int32_t vectors = withFog ? kVsVectorsWithFog : kVsVectorsWithoutFog;
  code->bufferBytes = static_cast<uint32_t>(vectors) * 16u;
  code->modelViewProjectionOffset = kVsModelViewProjection * 16;
  if (eyePosition) code->modelViewOffset = kVsModelView * 16;

  std::string& t = *text;
  t = "cbuffer FixedVertex : register(b0) { float4 c[" + Dec(vectors) + "]; };\n";
  // Inputs.
  t += "struct VsIn {\n  float4 position : POSITION;\n";
  if (eyeNormal) t += "  float3 normal : NORMAL;\n";
  if (colourInput) t += "  float4 colour : COLOR;\n";
  bool setDeclared[8] = {};
  for (int32_t i = 0; i < units; ++i) {
    // Generation codes beyond the five modes read the first set.
    const int32_t source = FixedCoordSource(key, i);
    // Generated sources give -1 and need no input. Two units reading set 1 declare it once, as a
    // repeated member would not compile. The fallback to set 0 must match the one in the
    // coordinate loop below, which reads i.set0.
    const int32_t s = source < 8 ? source : source > kSourceCubeNormal ? 0 : -1;
    if (s >= 0 && !setDeclared[s]) {
      setDeclared[s] = true;
      t += "  float4 set" + Dec(s) + " : TEXCOORD" + Dec(s) + ";\n";
    }
  }
  t += "};\n";
  // Outputs.
  t += "struct VsOut {\n  float4 colour : COLOR0;\n";
  if (separate) t += "  float3 specular : COLOR1;\n";
  for (int32_t i = 0; i < units; ++i) t += "  float4 uv" + Dec(i) + " : TEXCOORD" + Dec(i) + ";\n";
  if (fog) t += "  float fog : FGC;\n";
  // The position comes last so that the pixel input, which leaves it out, still lines up with the
  // members before it.
  t += "  float4 position : SV_Position;\n};\n";
  t += "VsOut main(VsIn i) {\n  VsOut o;\n";
  std::string colour = "i.colour";
  // Without a colour stream the constant stands in wherever the text would read the vertex colour,
  // including the material modes below.
  if (!colourInput) {
    colour = C(kVsVertexColour);
    AddEntry(code, kSlotVertexColour, kVsVertexColour);
  }
  // Each vector is a matrix column, so the product is a sum of columns scaled by the position's
  // components.
  if (eyePosition)
    t += "  float3 ep = (c[4] * i.position.x + c[5] * i.position.y + c[6] * i.position.z + c[7] * i.position.w).xyz;\n";
  if (eyeNormal) t += "  float3 en = normalize(c[4].xyz * i.normal.x + c[5].xyz * i.normal.y + c[6].xyz * i.normal.z);\n";
  if (viewVector) t += "  float3 vv = normalize(-ep);\n";
  // This mirrors the view vector about the normal, so en and vv must already be written; the flags
  // above guarantee both.
  if (reflection) t += "  float3 rf = 2.0 * dot(en, vv) * en - vv;\n";
  if (lighting) {
    // Mode 2 takes ambient and diffuse from the vertex colour, mode 1 takes emission, and other
    // modes take all three from constants. Entries are added only for the constants the text
    // reads.
    const int32_t mode = key.colorMaterialMode;
    const std::string ambient = mode == 2 ? colour : C(kVsMaterialAmbient);
    const std::string diffuse = mode == 2 ? colour : C(kVsMaterialDiffuse);
    const std::string emission = mode == 1 ? colour : C(kVsMaterialEmission);
    AddEntry(code, kSlotAmbient, kVsAmbient);
    if (mode != 2) {
      AddEntry(code, kSlotMaterialAmbient, kVsMaterialAmbient);
      AddEntry(code, kSlotMaterialDiffuse, kVsMaterialDiffuse);
    }
    if (mode != 1) AddEntry(code, kSlotMaterialEmission, kVsMaterialEmission);
    t += "  float4 dif = " + diffuse + ";\n";
    t += "  float3 lc = " + ambient + ".xyz * c[9].xyz + " + emission + ".xyz;\n";
    if (separate) {
      t += "  float3 sp = float3(0.0, 0.0, 0.0);\n";
      AddEntry(code, kSlotMaterialSpecular, kVsMaterialSpecular);
    }
    for (int32_t l = 0; l < lights; ++l) {
      const std::string P = C(kVsLightPosition + l), S = C(kVsSpotParameters + l), Col = C(kVsLightColour + l),
                        D = C(kVsSpotDirection + l), n = Dec(l);
      AddEntry(code, kSlotLightColour + l, kVsLightColour + l);
      AddEntry(code, kSlotLightPosition + l, kVsLightPosition + l);
      AddEntry(code, kSlotSpotParameters + l, kVsSpotParameters + l);
      AddEntry(code, kSlotSpotDirection + l, kVsSpotDirection + l);
      // With w at 0 the eye position drops out and the vector is a pure direction; with w at 1 it
      // runs from the vertex to the light.
      t += "  float3 L" + n + " = " + P + ".xyz - ep * " + P + ".w;\n";
      // The squared distance must be taken before L is normalised, because both the attenuation
      // and the range test use it. The range in S.w is therefore compared as a square.
      t += "  float d" + n + " = dot(L" + n + ", L" + n + ");\n";
      t += "  L" + n + " = normalize(L" + n + ");\n";
      // The spot factor is divided by the distance term. With S.x 0.5, S.y 4 and a cosine of 0.625
      // the spot gives 0.5; if S.z times d is 1, the result is 0.25. S.x of -1 with S.y of 1 gives
      // full strength in every direction.
      t += "  float a" + n + " = saturate((max(dot(L" + n + ", " + D + ".xyz), 0.0) - " + S + ".x) * " + S + ".y) / (" +
           S + ".z * d" + n + " + 1.0);\n";
      // Beyond the range a positioned light gives nothing.
      t += "  if (" + P + ".w != 0.0) {\n    if (d" + n + " > " + S + ".w) a" + n + " = 0.0;\n  }\n";
      t += "  float nl" + n + " = dot(en, L" + n + ");\n";
      // Each light is clamped on its own before it is added, so one light adds at most 1 per
      // channel; the sum is clamped again at the end.
      t += "  lc += saturate(max(nl" + n + ", 0.0) * dif.xyz * " + Col + ".xyz * a" + n + ");\n";
      if (separate) {
        t += "  float3 h" + n + " = normalize(L" + n + " + vv);\n";
        // A surface facing away from the light gets no highlight. c[44] carries the exponent in w
        // and the specular colour in xyz, which is multiplied in once after the loop.
        t += "  if (nl" + n + " > 0.0) sp += min(pow(max(dot(en, h" + n + "), 0.0), c[44].w), 1.0) * a" + n + " * " + Col +
             ".xyz;\n";
      }
    }
    // Alpha comes from the diffuse source alone; lights do not change it.
    t += "  o.colour = saturate(float4(lc, dif.w));\n";
    if (separate) t += "  o.specular = saturate(sp * c[44].xyz);\n";
  } else {
    t += "  o.colour = saturate(" + colour + ");\n";
  }
  for (int32_t u = 0; u < units; ++u) {
    const int32_t s = FixedCoordSource(key, u);
    const int32_t q = VsTextureMatrixVector(u, withFog);
    // Every drawn unit's coordinates go through its matrix, so the buffer must hold one even where
    // no transform is wanted. Units that are not drawn keep -1.
    code->textureMatrixOffsets[u] = q * 16;
    std::string source;
    if (s < 8) {
      source = "i.set" + Dec(s);
    } else if (s == kSourceObjectLinear) {
      source = "i.position";
    } else if (s == kSourceEyeLinear) {
      source = "float4(ep, 1.0)";
    } else if (s == kSourceCubeReflection) {
      source = "float4(rf, 1.0)";
    } else if (s == kSourceCubeNormal) {
      source = "float4(en, 1.0)";
    } else if (s == kSourceSphereMap) {
      const std::string m = "m" + Dec(u);
      // For rf of (0, 0, 1) m is 4, and the xy part is 0, leaving just the offset, the middle of
      // the map.
      t += "  float " + m + " = 2.0 * length(float3(rf.xy, rf.z + 1.0));\n";
      source = "float4(rf.xy / " + m + " + " + F(kSphereMapOffset) + ", 0.0, 1.0)";
    } else {
      // Generation codes beyond the five read the first set (declared above).
      source = "i.set0";
    }
    t += "  float4 g" + Dec(u) + " = " + source + ";\n";
    // All four components are kept because the pixel stage may divide by w.
    t += "  o.uv" + Dec(u) + " = " + C(q) + " * g" + Dec(u) + ".x + " + C(q + 1) + " * g" + Dec(u) + ".y + " + C(q + 2) +
         " * g" + Dec(u) + ".z + " + C(q + 3) + " * g" + Dec(u) + ".w;\n";
  }
  if (fog) {
    AddEntry(code, kSlotFogParameters, kVsFog);
    // The eye-space depth, as the OpenGL devices' fog takes it.
    t += "  float fd = abs(ep.z);\n";
    // A factor of 1 means no fog. Linear with z -0.01 and w 1.5 gives 0.5 at depth 100. With x
    // 0.01 both exponential modes also give 0.5 there, but at depth 200 mode 2 gives 0.25 and mode
    // 3 gives 0.0625.
    if (key.fogMode == 1)
      t += "  o.fog = saturate(fd * c[62].z + c[62].w);\n";
    else if (key.fogMode == 2)
      t += "  o.fog = saturate(pow(2.0, -(fd * c[62].x)));\n";
    else
      t += "  o.fog = saturate(pow(2.0, -(fd * c[62].x) * (fd * c[62].x)));\n";
  }
  t += "  o.position = c[0] * i.position.x + c[1] * i.position.y + c[2] * i.position.z + c[3] * i.position.w;\n";
  t += "  return o;\n}\n";
  return true;
}

namespace {

// The text of an operand: its source, then alpha replicated, then one minus.
std::string OperandText(const FixedOperand& operand, int32_t unit) {
  std::string source;
  switch (operand.source) {
    // Unit 0 has no earlier result, so its previous colour is the interpolated one.
    case kOperandPrevious: source = unit == 0 ? "i.colour" : "r0"; break;
    case kOperandTexture: source = "tx" + Dec(unit); break;
    case kOperandConstant: source = "c[" + Dec(unit) + "]"; break;
    case kOperandPrimary: source = "i.colour"; break;
    default: source = kFixedHlslUnknownSource; break;
  }
  // Flag fields 1 to 3 only; higher fields read the plain colour.
  if (operand.flags == kOperandAlpha || operand.flags == (kOperandAlpha | kOperandOneMinus)) source += ".wwww";
  // The complement wraps the replicated alpha, so both flags on unit 1's texture give (1.0 -
  // tx1.wwww).
  if (operand.flags == kOperandOneMinus || operand.flags == (kOperandAlpha | kOperandOneMinus))
    source = "(1.0 - " + source + ")";
  return source;
}

bool UsesConstant(const FixedCombiner& c) {
  // This must follow the operands CombinerText reads for each operation; a constant missed here
  // would be read from the buffer without an entry to fill it.
  const bool third = c.operation == kFixedOpBlend || c.operation >= kFixedOpMultiplyAdd;
  return c.a.source == kOperandConstant || (c.operation != kFixedOpReplace && c.b.source == kOperandConstant) ||
         (third && c.c.source == kOperandConstant);
}

// The combined value of a word as a float4 expression.
std::string CombinerText(const FixedCombiner& c, int32_t unit) {
  // The interpolation weighs by the third operand's alpha; the multiply
  // forms take it as the words give it (colour unless its alpha bit is set).
  const std::string a = OperandText(c.a, unit), b = OperandText(c.b, unit), w = OperandText(c.c, unit) + ".w",
                    m = OperandText(c.c, unit);
  const std::string bias = F(kCombinerBias), scale = F(kCombinerScale);
  std::string e;
  switch (c.operation) {
    case kFixedOpReplace: e = a; break;
    case kFixedOpModulate: e = a + " * " + b; break;
    case kFixedOpAdd: e = a + " + " + b; break;
    case kFixedOpAddSigned: e = a + " + " + b + " + " + bias; break;
    case kFixedOpSubtract: e = a + " - " + b; break;
    // With a 1, b 0.2 and a weight of 0.25 this gives 0.4; a weight of 1 gives a, and 0 gives b.
    case kFixedOpBlend: e = "(" + a + " - " + b + ") * " + w + " + " + b; break;
    case kFixedOpDot3Rgb:
    case kFixedOpDot3Rgba:
      e = "dot((" + a + ").xyz + " + bias + ", (" + b + ").xyz + " + bias + ") * " + scale + " * float4(1.0, 1.0, 1.0, 1.0)";
      break;
    case kFixedOpMultiplyAdd: e = a + " * " + m + " + " + b; break;
    case kFixedOpMultiplySubtract: e = a + " * " + m + " - " + b; break;
    default: e = a + " * " + m + " + " + b + " + " + bias; break;
  }
  // The brackets make the scale cover the whole sum: 0.1 + 0.2 doubled is 0.6, where an
  // unbracketed text would give 0.5. Clamping comes after scaling.
  if (c.scale == 2) e = "(" + e + ") * 2.0";
  if (c.scale == 4) e = "(" + e + ") * " + scale;
  return "saturate(" + e + ")";
}

}  // namespace

bool WriteFixedFunctionPixelHlsl(const FixedFunctionKey& key, bool withFog, std::string* text, FixedProgramCode* code) {
  *code = FixedProgramCode{};
  const int32_t units = DrawnUnitCount(key);
  const bool separate = key.lighting != 0 && key.separateSpecular != 0;
  const bool fog = withFog && key.fogMode >= 1 && key.fogMode <= 3;
  const bool alphaTest = key.alphaFunction != kAlphaTestOff && key.alphaFunction != kAlphaTestAlways;
  FixedCombiner colour[kFixedDrawnUnits], alpha[kFixedDrawnUnits];
  for (int32_t u = 0; u < units; ++u) {
    // All words are decoded before any text is written, so a failure leaves *text as it was, with
    // *code already reset. An alpha word that the program would not use must decode too.
    if (!DecodeFixedCombiner(key.colorCombiners[u], &colour[u]) || !DecodeFixedCombiner(key.alphaCombiners[u], &alpha[u]))
      return false;
  }
  if (alphaTest && key.alphaFunction != kAlphaTestNever && FixedAlphaTestComparison(key.alphaFunction) == nullptr)
    return false;
  const int32_t vectors = withFog ? kPsVectorsWithFog : kPsVectorsWithoutFog;
  std::string& t = *text;
  t = "cbuffer FixedPixel : register(b0) { float4 c[" + Dec(vectors) + "]; };\n";
  for (int32_t u = 0; u < units; ++u) {
    const int32_t bit = 1 << u;
    // A volume bit wins over a cube bit. The texture and sampler registers both take the unit's
    // number.
    const char* type = (key.volumeBits & bit) != 0 ? "Texture3D" : (key.cubeBits & bit) != 0 ? "TextureCube" : "Texture2D";
    t += std::string(type) + " t" + Dec(u) + " : register(t" + Dec(u) + ");\n";
    t += "SamplerState s" + Dec(u) + " : register(s" + Dec(u) + ");\n";
  }
  t += "struct PsIn {\n  float4 colour : COLOR0;\n";
  if (separate) t += "  float3 specular : COLOR1;\n";
  for (int32_t u = 0; u < units; ++u) t += "  float4 uv" + Dec(u) + " : TEXCOORD" + Dec(u) + ";\n";
  if (fog) t += "  float fog : FGC;\n";
  t += "};\n";
  t += "float4 main(PsIn i) : SV_Target {\n  float4 r0 = i.colour;\n";
  bool constantUsed[kFixedDrawnUnits] = {};
  for (int32_t u = 0; u < units; ++u) {
    const int32_t bit = 1 << u;
    const std::string n = Dec(u);
    // The divide by w applies to 2D textures only; volume and cube units ignore the projected bit.
    std::string coords = "i.uv" + n + ".xy";
    if ((key.volumeBits & bit) != 0 || (key.cubeBits & bit) != 0)
      coords = "i.uv" + n + ".xyz";
    else if ((key.projectedBits & bit) != 0)
      coords = "i.uv" + n + ".xy / i.uv" + n + ".w";
    t += "  float4 tx" + n + " = t" + n + ".Sample(s" + n + ", " + coords + ");\n";
    const FixedCombiner& cc = colour[u];
    const FixedCombiner& ac = alpha[u];
    // The alpha word is left out of the text when the colour operation is the four-component dot
    // product, so its constant needs no entry then.
    if (UsesConstant(cc) || (cc.operation != kFixedOpDot3Rgba && UsesConstant(ac))) constantUsed[u] = true;
    if (key.colorCombiners[u] == key.alphaCombiners[u] && cc.operation == kFixedOpDot3Rgb) {
      // A colour dot product on all four components leaves alpha to the
      // first operand's (scaled), as the token path writes it.
      t += "  r0 = float4(" + CombinerText(cc, u) + ".xyz, saturate((" + OperandText(cc.a, u) + ").w * " +
           F(static_cast<float>(cc.scale)) + "));\n";
    } else if (key.colorCombiners[u] == key.alphaCombiners[u] || cc.operation == kFixedOpDot3Rgba) {
      // One combiner on all four components (a dot product into alpha too
      // leaves the alpha word unused).
      t += "  r0 = " + CombinerText(cc, u) + ";\n";
    } else {
      // r0 is replaced only after both halves are worked out, so the alpha combiner still sees the
      // previous unit's result.
      t += "  float4 cc" + n + " = " + CombinerText(cc, u) + ";\n";
      // A dot product in the alpha word keeps the previous alpha.
      if (ac.operation == kFixedOpDot3Rgb || ac.operation == kFixedOpDot3Rgba)
        t += "  r0 = float4(cc" + n + ".xyz, r0.w);\n";
      else
        t += "  r0 = float4(cc" + n + ".xyz, (" + CombinerText(ac, u) + ").w);\n";
    }
  }
  for (int32_t u = 0; u < units; ++u)
    if (constantUsed[u]) AddEntry(code, kSlotStageConstant + u, kPsStageConstant + u);
  if (alphaTest) {
    if (key.alphaFunction == kAlphaTestNever) {
      t += "  discard;\n";
    } else {
      AddEntry(code, kSlotAlphaReference, kPsAlphaReference);
      // The test is negated because the table holds pass conditions: with greater-than and a
      // reference of 0.5, an alpha of exactly 0.5 is discarded.
      t += "  if (!(r0.w " + std::string(FixedAlphaTestComparison(key.alphaFunction)) + " c[8].x)) discard;\n";
    }
  }
  // Specular joins after the combiners, so textures do not darken it, and before fog, so fog
  // covers it as well.
  if (separate) t += "  r0.xyz = r0.xyz + i.specular;\n";
  if (fog) {
    AddEntry(code, kSlotFogColour, kPsFogColour);
    // A factor of 1 keeps the colour and 0 gives the fog colour: 0.8 over fog of 0.4 at 0.25 gives
    // 0.5. Alpha is untouched.
    t += "  r0.xyz = (r0.xyz - c[9].xyz) * i.fog + c[9].xyz;\n";
  }
  t += "  return r0;\n}\n";
  // Without entries the text reads no constant, so no buffer is asked for. Otherwise the full size
  // is needed, as the offsets are fixed places in the whole layout.
  code->bufferBytes = code->parameters.empty() ? 0u : static_cast<uint32_t>(vectors) * 16u;
  return true;
}

}  // namespace orrery::d3d11
