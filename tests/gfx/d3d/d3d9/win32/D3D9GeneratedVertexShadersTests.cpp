// The Direct3D 9 device's generated vertex shaders: the real fragment
// library linked for a table of keys, assembled by D3DX and created on
// Wine's device; the shader of a draw's state made once per key and set,
// a failure kept; the constants its fragments read at their registers,
// compared with double-precision computations of the test's own; and the
// fog the shader makes instead of Direct3D's table fog.
#include <cmath>
#include <cstring>

#include "gfx/d3d/d3d9/D3D9FixedFunctionKey.h"
#include "gfx/d3d/d3d9/D3D9VertexFragments.h"
#include "gfx/d3d/d3d9/win32/D3D9DeviceFixture.h"
#include "gfx/d3d/d3d9/win32/D3D9Programs.h"
#include "gfx/d3d/d3d9/win32/DeviceStateReads.h"
#include "render/device/RenderStateCodes.h"

namespace {

constexpr uint32_t kRsFogTableMode = 35;
constexpr uint32_t kRsSpecularEnable = 29;
constexpr uint32_t kFogTableNone = 0;
constexpr uint32_t kFogTableExp = 1;
// The value does not fit a positive int32_t; the cast makes it negative, which is how Direct3D
// results mark failure.
constexpr int32_t kFailed = static_cast<int32_t>(0x80004005);  // E_FAIL

// Keys from their fields.
struct KeyFields {
  // The defaults describe an unlit key with no colour, lights or units, so the makers below set
  // only what their case is about.
  bool lighting = false, specular = false, colour = false, normalize = false;
  int32_t colourMaterial = 0;
  uint32_t lightTypes = 0;
  int32_t units = 0;
  int32_t sources[8] = {};
  int32_t kinds[8] = {};
};
// Writes source and kind for all eight units, also those beyond the units in use. For these the
// fields are zero unless a case fills them, so equal cases give equal keys.
uint64_t MakeKey(const KeyFields& k) {
  uint64_t key = 0;
  key = WithBit(key, kKeyLightingBit, k.lighting);
  key = WithBit(key, kKeySeparateSpecularBit, k.specular);
  key = WithBit(key, kKeyVertexColorBit, k.colour);
  key = WithBit(key, kKeyNormalizeBit, k.normalize);
  key = WithColorMaterial(key, k.colourMaterial);
  key = WithLightTypes(key, k.lightTypes);
  key = WithUnitsInUse(key, k.units);
  for (int32_t unit = 0; unit < 8; ++unit) {
    key = WithTexSource(key, unit, k.sources[unit]);
    key = WithTexKind(key, unit, k.kinds[unit]);
  }
  return key;
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits or underscores, as GoogleTest demands.
struct KeyCase {
  const char* name;
  KeyFields fields;
};

// types may be 0: lighting is then on with no light to loop over, the LitWithoutLights case.
KeyFields Lit(uint32_t types, bool specular = false) {
  KeyFields k;
  k.lighting = true;
  k.lightTypes = types;
  k.specular = specular;
  return k;
}
// Takes and returns the fields by value, so the makers can be nested, as in
// Normalized(WithUnits(Lit(...), ...)). units may be at most 8, the length of the arrays.
KeyFields WithUnits(KeyFields k, int32_t units, int32_t source, int32_t kind) {
  k.units = units;
  for (int32_t unit = 0; unit < units; ++unit) {
    k.sources[unit] = source;
    k.kinds[unit] = kind;
  }
  return k;
}
// The vertex colour bit is on in mode 0 as well, so that case has a colour in its key which the
// colour material does not ask for.
KeyFields ColourMaterial(int32_t mode, bool specular) {
  KeyFields k = Lit(kGenDirectionalBit | kGenPointBit, specular);
  k.colour = true;
  k.colourMaterial = mode;
  return k;
}
// The fullest key: three light types, specular, colour material, normalisation and eight units,
// with each source once and each kind twice.
KeyFields Everything() {
  KeyFields k = Lit(kGenSpotBit | kGenDirectionalBit | kGenPointBit, true);
  k.colour = true;
  k.colourMaterial = 2;
  k.normalize = true;
  k.units = 8;
  for (int32_t unit = 0; unit < 8; ++unit) {
    k.sources[unit] = unit;
    k.kinds[unit] = unit % 4;
  }
  return k;
}
KeyFields Unlit(bool colour) {
  KeyFields k;
  k.colour = colour;
  return k;
}
KeyFields Normalized(KeyFields k) {
  k.normalize = true;
  return k;
}

// The table holds 16 written cases, 8 for the sources and 4 for the kinds, 28 in all.
std::vector<KeyCase> KeyCases() {
  std::vector<KeyCase> cases = {
      {"UnlitWithoutColour", Unlit(false)},
      {"UnlitVertexColour", Unlit(true)},
      {"Directional", Lit(kGenDirectionalBit)},
      {"Point", Lit(kGenPointBit)},
      {"Spot", Lit(kGenSpotBit)},
      {"AllThreeTypes", Lit(kGenSpotBit | kGenDirectionalBit | kGenPointBit)},
      {"DirectionalSpecular", Lit(kGenDirectionalBit, true)},
      {"PointSpecular", Lit(kGenPointBit, true)},
      {"SpotSpecular", Lit(kGenSpotBit, true)},
      {"AllThreeTypesSpecular", Lit(kGenSpotBit | kGenDirectionalBit | kGenPointBit, true)},
      {"LitWithoutLights", Lit(0)},
      {"ColourMaterialOff", ColourMaterial(0, false)},
      {"ColourMaterialEmission", ColourMaterial(1, false)},
      {"ColourMaterialAmbientDiffuse", ColourMaterial(2, true)},
      {"Normalised", Normalized(Lit(kGenPointBit | kGenSpotBit, true))},
      {"Everything", Everything()},
  };
  // The position in the array is the source number put in the key, so the names must stay in this
  // order; the same holds for the kinds below.
  const char* const sources[8] = {"FirstSet", "SecondSet", "SphereMap", "ObjectLinear",
                                  "EyeLinear", "ReflectionMap", "NormalMap", "UnknownSource"};
  // Lit and normalised, so the shader has a normal at hand for the sources that may need one; two
  // units make it generate the same source twice.
  for (int32_t source = 0; source < 8; ++source)
    cases.push_back({sources[source], Normalized(WithUnits(Lit(kGenDirectionalBit), 2, source, 0))});
  const char* const kinds[4] = {"IdentityTransform", "TwoComponentTransform", "ThreeComponentTransform",
                                "ProjectiveTransform"};
  // Eight units of one kind in an unlit shader, so the transforms make up most of the text.
  for (int32_t kind = 0; kind < 4; ++kind) cases.push_back({kinds[kind], WithUnits(Unlit(true), 8, 0, kind)});
  return cases;
}

class D3D9GeneratedVertexShaders : public D3D9Device {
 protected:
  // The base comes first, since it installs the recorders and registers the creator that Create()
  // goes through. The rest is meaningful only if the device has chosen the generated path, hence
  // the assertion.
  void SetUp() override {
    D3D9Device::SetUp();
    ASSERT_NE(Create(), nullptr);
    ASSERT_TRUE(device_->UsesGeneratedVertexPath());
    // Column-major perspective with depth from -1 to 1 between 0.1 and 10.1 in front of the eye.
    // Entry 11 gives w = -z: at z = -0.1 depth is 0.102 - 0.202 = -0.1 over w = 0.1, so -1; at z =
    // -10.1 it is 10.1 over 10.1, so 1.
    float projection[16] = {};
    projection[0] = 1.2f;
    projection[5] = 1.8f;
    projection[10] = -1.02f;
    projection[11] = -1.0f;
    projection[14] = -0.202f;
    device_->SetProjectionMatrix(projection);
    // Leaves the calls made while creating the device out of the first count.
    mark_ = gDevice.calls.size();
  }
  // Counts the calls equal to name since the last mark and then moves the mark to the end. Asking
  // for a second name directly afterwards therefore finds nothing: it looks only at calls made
  // since the first question.
  size_t NewCalls(const char* name) {
    size_t count = 0;
    for (size_t i = mark_; i < gDevice.calls.size(); ++i) count += gDevice.calls[i] == name ? 1 : 0;
    mark_ = gDevice.calls.size();
    return count;
  }
  // A lit state with the lights given.
  void LightWith(const std::vector<FixedLightDesc>& lights, bool specular) {
    for (size_t i = 0; i < lights.size(); ++i) device_->SetLight(static_cast<int32_t>(i), &lights[i]);
    // The lights fill the slots from 0 without gaps, and those after them are turned off. Without
    // this, going from three lights to two would leave the third on and its type in the key.
    device_->TurnOffLightsFrom(static_cast<int32_t>(lights.size()));
    device_->SetLightingState(true, specular, kColorMaterialOff);
  }
  size_t mark_ = 0;
};

// Adds the parameter to the same set-up, so that only the key table runs once per case and the
// tests below run once.
class D3D9GeneratedVertexShaderKeys : public D3D9GeneratedVertexShaders,
                                      public ::testing::WithParamInterface<KeyCase> {};

// Types as these tests use them: 0 spot, 1 directional, 2 point. The spot direction has length one
// (0.36 + 0.64 = 1), so it can be compared with the constants without normalising it.
FixedLightDesc Light(int32_t type, float x, float y, float z) {
  FixedLightDesc light{};
  light.position[0] = x;
  light.position[1] = y;
  light.position[2] = z;
  // For a directional light x, y and z are a direction, marked by w = 0; for the other types they
  // are a place.
  light.position[3] = type == 1 ? 0.0f : 1.0f;
  light.spotDirection[0] = 0.0f;
  light.spotDirection[1] = -0.6f;
  light.spotDirection[2] = -0.8f;
  light.color[0] = 0.9f;
  light.color[1] = 0.5f;
  light.color[2] = 0.25f;
  light.color[3] = 1.0f;
  light.attenuation = 0.125f;
  // The full opening of the cone; the cosines in the constants are of half of it.
  light.spotAngle = 60.0f;
  light.lightType = type;
  return light;
}

}  // namespace

TEST_P(D3D9GeneratedVertexShaderKeys, LinkAssembleAndCreateOnWinesDevice) {
  const uint64_t key = MakeKey(GetParam().fields);
  const D3D9LinkedShader linked = LinkVertexShaderForKey(key);
  ASSERT_TRUE(linked.linked) << linked.error;
  void* shader = CreateD3D9VertexShaderFromText(linked.text);
  EXPECT_NE(shader, nullptr) << linked.text;
  // The message is built only when the check fails, and then there is a first report to show;
  // front() is not reached on an empty list.
  EXPECT_TRUE(gReports.empty()) << gReports.front() << "\n" << linked.text;
  ReleaseDirect3DObject(shader);
}

INSTANTIATE_TEST_SUITE_P(Cases, D3D9GeneratedVertexShaderKeys, ::testing::ValuesIn(KeyCases()),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Goes through the states A, A, B, A and counts the shaders made at each step: one for the first
// two draws, one for B, none for the return. The set is keyed by state and keeps its entries.
TEST_F(D3D9GeneratedVertexShaders, ADrawSetsTheShaderOfItsStateMadeOncePerKey) {
  LightWith({Light(1, 0.3f, -0.5f, -0.8f), Light(2, 1.0f, 0.5f, -3.0f)}, false);
  device_->PrepareDraw(false);
  device_->PrepareDraw(false);
  EXPECT_EQ(NewCalls("CreateVertexShader"), 1u);
  ASSERT_EQ(device_->GeneratedVertexShaders().size(), 1u);
  // A copy of the key and shader pair, kept for comparison while the set gets its second entry.
  const auto first = *device_->GeneratedVertexShaders().begin();
  ASSERT_NE(first.second, nullptr);
  EXPECT_EQ(ReadVertexShader(Handle()), first.second);
  // The key holds the types of the active lights: directional and point.
  EXPECT_EQ(LightTypes(first.first), kGenDirectionalBit | kGenPointBit);
  // A spot light makes another key and shader; going back takes the first
  // again without making it.
  LightWith({Light(1, 0.3f, -0.5f, -0.8f), Light(2, 1.0f, 0.5f, -3.0f), Light(0, 0.0f, 2.0f, 0.0f)}, false);
  device_->PrepareDraw(false);
  // NewCalls has moved its mark, so this 1 is the spot light's shader alone.
  EXPECT_EQ(NewCalls("CreateVertexShader"), 1u);
  EXPECT_EQ(device_->GeneratedVertexShaders().size(), 2u);
  EXPECT_NE(ReadVertexShader(Handle()), first.second);
  LightWith({Light(1, 0.3f, -0.5f, -0.8f), Light(2, 1.0f, 0.5f, -3.0f)}, false);
  device_->PrepareDraw(false);
  EXPECT_EQ(NewCalls("CreateVertexShader"), 0u);
  EXPECT_EQ(ReadVertexShader(Handle()), first.second);
  // The test seam sends the draw through Direct3D's fixed-function
  // pipeline: no vertex shader.
  device_->SetShaderVertexPathAllowed(false);
  device_->PrepareDraw(false);
  EXPECT_FALSE(HasVertexShader(Handle()));
  device_->SetShaderVertexPathAllowed(true);
  device_->PrepareDraw(false);
  // The shader comes back after the detour, though the state of the lights has not changed in
  // between.
  EXPECT_EQ(ReadVertexShader(Handle()), first.second);
}

TEST_F(D3D9GeneratedVertexShaders, AShaderThatCannotBeMadeIsKeptAsNullAndTheDrawGoesOnWithoutOne) {
  // The recording device takes its next CreateVertexShader result from this list, so the first
  // creation fails and later ones would not have to.
  gDevice.createVertexShaderResults.push_back(kFailed);
  LightWith({Light(2, 1.0f, 0.5f, -3.0f)}, false);
  device_->PrepareDraw(false);
  EXPECT_EQ(NewCalls("CreateVertexShader"), 1u);
  ASSERT_EQ(device_->GeneratedVertexShaders().size(), 1u);
  // The null entry is what remembers the failure: the key is found on the next draw, and no second
  // creation or log line follows.
  EXPECT_EQ(device_->GeneratedVertexShaders().begin()->second, nullptr);
  EXPECT_FALSE(HasVertexShader(Handle()));
  EXPECT_EQ(CountContaining(gLogLines, "could not be made"), 1u);
  // Never tried again.
  device_->PrepareDraw(false);
  EXPECT_EQ(NewCalls("CreateVertexShader"), 0u);
  EXPECT_FALSE(HasVertexShader(Handle()));
}

TEST_F(D3D9GeneratedVertexShaders, TheConstantsLandAtTheRegistersTheFragmentsRead) {
  // The view turns by 0.4 radians about the y axis and then moves by (0.5, -1, -4). With matrices
  // stored by columns, the last four numbers are the translation. Neither part is trivial, so a
  // transposed matrix or a lost translation gives different constants.
  const double c = std::cos(0.4), s = std::sin(0.4);
  const float view[16] = {static_cast<float>(c), 0, static_cast<float>(-s), 0, 0, 1, 0, 0, static_cast<float>(s), 0,
                          static_cast<float>(c), 0, 0.5f, -1.0f, -4.0f, 1};
  device_->SetViewMatrix(view);
  // A uniformly scaled world: normalisation mode 1 rescales the normals.
  const float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  device_->SetWorldMatrix(world);
  device_->SetNormalizationMode(1, false);
  // Given in the order spot, directional, point, which is not the order of the groups in the
  // registers, so the checks below also prove the sorting.
  const FixedLightDesc spot = Light(0, 1.0f, 2.0f, 3.0f), directional = Light(1, 0.0f, -0.6f, -0.8f),
                       point = Light(2, -1.0f, 0.0f, 2.0f);
  LightWith({spot, directional, point}, true);
  const float ambient[4] = {0.1f, 0.2f, 0.3f, 1}, diffuse[4] = {0.4f, 0.5f, 0.6f, 0.7f},
              specular[4] = {0.8f, 0.7f, 0.6f, 1}, emissive[4] = {0.05f, 0.04f, 0.03f, 1},
              global[4] = {0.25f, 0.5f, 0.75f, 1};
  device_->SetMaterial(ambient, diffuse, specular, emissive, 0.25f);
  device_->SetAmbientLight(global);
  // Exponential mode, but with a start of 5, an end of 45 and a density too, since the factors of
  // the linear mode are checked as well.
  const FogDesc fog{kFogExponential, {0.2f, 0.3f, 0.5f, 1.0f}, 5.0f, 45.0f, 0.04f};
  device_->ConfigureFog(&fog);
  // Preparing the draw brings the constants up to date with the state set above; the registers are
  // read only after it.
  device_->PrepareDraw(false);
  float registers[kGenConstantCount * 4];
  ASSERT_TRUE(ReadVertexShaderConstants(Handle(), 0, kGenConstantCount, registers));
  auto reg = [&](int32_t r, int32_t k) { return static_cast<double>(registers[r * 4 + k]); };
  // World-view (double), then projection x world-view in rows.
  double worldView[16];
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      // Element (row, column) is stored at column * 4 + row, so this multiplies a row of the view
      // by a column of the world.
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(view[k * 4 + row]) * world[column * 4 + k];
      worldView[column * 4 + row] = sum;
    }
  // The projection as the device holds it, not the one given in SetUp, because the shader's
  // positions are made with the device's form.
  const float* projection = device_->FixedFunction().deviceProjection;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(projection[k * 4 + row]) * worldView[column * 4 + k];
      // Each register holds a row of the matrix, not a stored column, as one dp4 with it yields
      // one component of the position.
      EXPECT_NEAR(reg(kGenModelViewProjection + row, column), sum, 1e-5) << row << " " << column;
      EXPECT_NEAR(reg(kGenModelView + row, column), worldView[column * 4 + row], 1e-5);
    }
  // The normal matrix: the world-view's rotation (the view's, the scale
  // 2 removed by the rescale), row j = the rotation's row j.
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      EXPECT_NEAR(reg(kGenNormalMatrix + row, column), view[column * 4 + row], 1e-5) << row << " " << column;
  // Material and ambient.
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(reg(kGenGlobalAmbient, k), global[k], 1e-6);
    EXPECT_NEAR(reg(kGenMaterialDiffuse, k), diffuse[k], 1e-6);
    EXPECT_NEAR(reg(kGenMaterialSpecular, k), specular[k], 1e-6);
  }
  EXPECT_NEAR(reg(kGenMaterialDiffuse, 3), 0.7, 1e-6);
  // Power 0.25 x 128; exponential fog weighted alone; its factor.
  EXPECT_NEAR(reg(kGenPowerAndFogWeights, 0), 32.0, 1e-5);
  EXPECT_EQ(reg(kGenPowerAndFogWeights, 1), 0.0);
  EXPECT_EQ(reg(kGenPowerAndFogWeights, 2), 1.0);
  EXPECT_EQ(reg(kGenPowerAndFogWeights, 3), 0.0);
  // Dividing by ln 2 turns the natural exponent into one for base 2: 0.04 / 0.6931 is about
  // 0.0577, and 2^(-0.0577 z) equals e^(-0.04 z).
  EXPECT_NEAR(reg(kGenFogFactors, 2), 0.04 / std::log(2.0), 1e-6);
  // Linear fog (end - z) / (end - start) split into a factor and an offset: -z / 40 + 45 / 40,
  // which is 1 at z = 5 and 0 at z = 45.
  EXPECT_NEAR(reg(kGenFogFactors, 0), -1.0 / 40.0, 1e-7);
  EXPECT_NEAR(reg(kGenFogFactors, 1), 45.0 / 40.0, 1e-6);
  // The lights by group: the directional one first (towards the light:
  // its view-space direction negated), then the point, then the spot.
  auto viewPoint = [&](const float p[3], int k) {
    // A place takes the view's translation; the direction below leaves it out.
    return static_cast<double>(view[k]) * p[0] + view[4 + k] * p[1] + view[8 + k] * p[2] + view[12 + k];
  };
  auto viewDirection = [&](const float d[3], int k) {
    return static_cast<double>(view[k]) * d[0] + view[4 + k] * d[1] + view[8 + k] * d[2];
  };
  // One light in each group, so the three groups start one light's registers apart. With more
  // lights in a group, the later groups would start further on.
  const int32_t d0 = kGenLights, p0 = kGenLights + kGenRegistersPerLight, s0 = kGenLights + 2 * kGenRegistersPerLight;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(reg(d0 + 2, k), -viewDirection(directional.position, k), 1e-5) << k;
    EXPECT_NEAR(reg(p0 + 1, k), viewPoint(point.position, k), 1e-5) << k;
    EXPECT_NEAR(reg(s0 + 1, k), viewPoint(spot.position, k), 1e-5) << k;
    EXPECT_NEAR(reg(s0 + 2, k), viewDirection(spot.spotDirection, k), 1e-5) << k;
    EXPECT_NEAR(reg(d0, k), directional.color[k], 1e-6);
  }
  EXPECT_EQ(reg(p0 + 3, 0), 1.0);
  EXPECT_NEAR(reg(p0 + 3, 2), 0.125, 1e-7);
  // The spot cones: 60 degrees outer, 30 inner (half angles 30 and 15).
  const double cosOuter = std::cos(30.0 * M_PI / 180.0), cosInner = std::cos(15.0 * M_PI / 180.0);
  EXPECT_NEAR(reg(s0 + 4, 0), cosOuter, 1e-5);
  // The reciprocal is about 1 / (0.9659 - 0.8660) = 10.01. It enlarges a rounding error in the
  // cosines about a hundredfold, hence the wider tolerance.
  EXPECT_NEAR(reg(s0 + 4, 1), 1.0 / (cosInner - cosOuter), 1e-2);
  // The loops: (count, first register, 5, 0) per group.
  int32_t loops[12];
  ASSERT_TRUE(ReadVertexShaderIntegers(Handle(), 0, 3, loops));
  // The shader's loop counter starts at the second number and grows by the third, so it walks from
  // light to light; 5 must agree with kGenRegistersPerLight.
  const int32_t expected[12] = {1, d0, 5, 0, 1, p0, 5, 0, 1, s0, 5, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(loops[i], expected[i]) << i;
  // The pixel stages add the separate specular colour.
  EXPECT_EQ(ReadRenderState(Handle(), kRsSpecularEnable), 1u);
}

TEST_F(D3D9GeneratedVertexShaders, TheShaderFogsInsteadOfTheTableFogWhichTheFixedFunctionPathGetsBack) {
  const FogDesc fog{kFogExponential, {0.2f, 0.3f, 0.5f, 1.0f}, 5.0f, 45.0f, 0.04f};
  device_->ConfigureFog(&fog);
  // Configuring the fog sets the table mode at once; it is the preparation of a draw that then
  // adapts it to the path taken.
  EXPECT_EQ(ReadRenderState(Handle(), kRsFogTableMode), kFogTableExp);
  device_->SetLightingState(false, false, kColorMaterialOff);
  device_->PrepareDraw(false);
  // With the shader on, the fog comes from its own output, so table fog has to be off during the
  // draw.
  EXPECT_EQ(ReadRenderState(Handle(), kRsFogTableMode), kFogTableNone);
  device_->SetShaderVertexPathAllowed(false);
  device_->PrepareDraw(false);
  // The fog was not configured again, so the device must have kept the mode to restore it here.
  EXPECT_EQ(ReadRenderState(Handle(), kRsFogTableMode), kFogTableExp);
  // Recorded primitives always take the fixed-function path.
  device_->SetShaderVertexPathAllowed(true);
  // The argument marks a draw of recorded primitives; it overrides the path just allowed again.
  device_->PrepareDraw(true);
  EXPECT_EQ(ReadRenderState(Handle(), kRsFogTableMode), kFogTableExp);
  EXPECT_FALSE(HasVertexShader(Handle()));
}
