/*
 * Checks how a texture is bound to a material property and what reaches the render device. A sheet
 * holds an entry for each texture property, made of a binding and pointers to companion vectors
 * for scale and offset and for texel size. Lookups try the sheet, the global sheet, the device's
 * built-in textures and the default textures, and report which source answered. Other tests follow
 * a binding into the device record, through its texture matrix and default texture, and check
 * links between textures and bindings when sheets are copied or destroyed. The fixture sets up the
 * property globals before it makes the recording device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/language/TextureDefaultDecl.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"

namespace orrery::texture_property_binding_test {
namespace {

using testing::RecordingRenderDevice;

// A texture with a fixed id and dimension, whose UV scale a test can change before binding it. It
// reports 64 x 32 texels.
class FakeTexture final : public BindableTexture {
 public:
  FakeTexture(int32_t id, int32_t dimension) : id_(id), dimension_(dimension) {}
  ~FakeTexture() override = default;
  int32_t GetDeviceTextureId() const override { return id_; }
  int32_t GetTextureDimension() const override { return dimension_; }
  float GetMipBias() const override { return mipBias; }
  float GetUVScaleX() const override { return uvScale[0]; }
  float GetUVScaleY() const override { return uvScale[1]; }
  void GetTexelSizeVector(float out[4]) const override {
    // The layout is 1/width, 1/height, width, height, so tests can recognise this vector by 64 in
    // its third component.
    out[0] = 1.0f / 64;
    out[1] = 1.0f / 32;
    out[2] = 64;
    out[3] = 32;
  }
  float mipBias = 0.0f;
  float uvScale[2] = {1.0f, 1.0f};

 private:
  int32_t id_;
  int32_t dimension_;
};

// Makes a default texture easy to recognise by its id: the cube dimension, 4, gives 904.
int32_t DefaultTextureIds(int32_t dimension) { return 900 + dimension; }

// Installs the process-wide services, a default texture provider and a recording device for each
// test, and takes them down in the reverse order. The sheet is a member, so it is destroyed after
// the destructor body, when the globals have already been released.
class TextureBindings : public ::testing::Test {
 protected:
  TextureBindings() {
    InitializeShaderPropertyGlobals();
    SetDefaultTextureIdProvider(DefaultTextureIds);
    device = new RecordingRenderDevice;  // made after the services: it has built-in bindings
    SetRenderDevice(device);
  }
  ~TextureBindings() override {
    // The front end must let go of the device before it is deleted.
    SetRenderDevice(nullptr);
    delete device;
    SetDefaultTextureIdProvider(nullptr);
    ReleaseShaderPropertyGlobals();
  }
  RecordingRenderDevice* device;
  MaterialPropertySheet sheet;
  // Member initialisers run before the constructor body, so this name is registered before
  // InitializeShaderPropertyGlobals is called, and the tests rely on the id keeping its meaning
  // across that call.
  const int32_t mainTex = PropertyNameId("binding_main_tex").index;
};

TEST_F(TextureBindings, SettingATextureFillsItsCompanions) {
  FakeTexture texture(12, 2);
  texture.uvScale[0] = 0.5f;
  // Set before there is a texture: the binding keeps the 2 and 3 apart from the texture's UV scale
  // and multiplies them once one is bound.
  sheet.SetTextureScale(mainTex, 2.0f, 3.0f);
  TexturePropertyBinding* binding = sheet.SetTexture(mainTex, &texture);
  EXPECT_EQ(binding->effectiveTextureId, 12);
  EXPECT_EQ(texture.CountUsers(), 1);
  const TextureEntry* entry = sheet.GetTextureEntry(mainTex);
  EXPECT_FLOAT_EQ(entry->scaleOffset[0], 1.0f);  // scale 2 x uv scale 0.5
  EXPECT_FLOAT_EQ(entry->scaleOffset[1], 3.0f);
  EXPECT_FLOAT_EQ(entry->texelSize[2], 64.0f);
  const int32_t st = PropertyNameId("binding_main_tex_uv").index;
  // Compares addresses, not values: the companion property and the entry share the same floats, so
  // a change to the binding is seen under both.
  EXPECT_EQ(sheet.GetVector(st), entry->scaleOffset);
  // The texture pushes its UV scale to its users.
  texture.NotifyUsersUVScale(1.0f, 1.0f);
  // The binding's own scale of 2 was kept, so the new UV scale of 1 gives 2 and not 1.
  EXPECT_FLOAT_EQ(entry->scaleOffset[0], 2.0f);
  sheet.SetTexture(mainTex, nullptr);
  EXPECT_FLOAT_EQ(entry->texelSize[0], 1.0f);
  EXPECT_EQ(texture.CountUsers(), 1);  // Bind without a texture does not unlink
}

TEST_F(TextureBindings, DestroyingTheSheetUnlinksItsBindings) {
  FakeTexture texture(5, 2);
  {
    MaterialPropertySheet local;
    local.SetTexture(mainTex, &texture);
    EXPECT_EQ(texture.CountUsers(), 1);
  }
  EXPECT_EQ(texture.CountUsers(), 0);
}

TEST_F(TextureBindings, FallbackToABuiltinTextureComesFromTheDevice) {
  FakeTexture lightmap(77, 2);
  const int32_t builtinId = PropertyNameId("orr_Lightmap").index;
  // Vector 72 receives the texel size here, so its third component becomes the width, 64.
  device->GetBuiltinValues().FindTexture(builtinId)->BindBuiltinTexture(&lightmap, nullptr, 72);
  EXPECT_FLOAT_EQ(device->GetBuiltinValues().vectors[72][2], 64.0f);
  TextureDefaultDecl declaration;
  declaration.defaultTextureName = "orr_Lightmap";
  TexturePropertyBinding* binding = new TexturePropertyBinding;
  binding->ConstructFromDeclaration(declaration);
  TextureEntry entry;
  entry.binding = binding;
  sheet.AddTextureEntry(mainTex, entry);
  PropertySource source;
  TexturePropertyBinding* found = FindTextureBinding(&sheet, mainTex, kTextureDimension2D, &source);
  // The sheet's binding has no texture, only a default name, so the lookup goes on to the device's
  // binding of that name.
  EXPECT_EQ(source, kSourceDeviceBuiltin);
  EXPECT_EQ(found->effectiveTextureId, 77);
}

TEST_F(TextureBindings, UnboundBindingWritesTheDefaultTextureOfItsDeclaredDimension) {
  TexturePropertyBinding binding;
  binding.declaredDimension = kTextureDimensionCube;
  binding.Bind(0, 0, nullptr, nullptr);
  EXPECT_EQ(binding.effectiveTextureId, 0);
  DeviceTextureRecord record;
  binding.WriteDeviceRecord(mainTex, &sheet, &record);
  // The id follows the declared cube dimension, 900 + 4, while the dimension written to the record
  // is 2.
  EXPECT_EQ(record.textureId, 904);
  EXPECT_EQ(record.Dimension(), 2);
  EXPECT_EQ(binding.dimension, 2);  // the binding keeps both changes
  EXPECT_EQ(binding.effectiveTextureId, 904);
  EXPECT_TRUE(record.IsIdentity());
  EXPECT_EQ(record.propertyId, mainTex);
}

TEST_F(TextureBindings, WantedDimensionFiltersBindings) {
  FakeTexture flat(3, 2);
  sheet.SetTexture(mainTex, &flat);
  PropertySource source;
  EXPECT_EQ(FindTextureBinding(&sheet, mainTex, kTextureDimensionAny, &source)->textureId, 3);
  EXPECT_EQ(source, kSourceSheet);
  // The flat texture is bound under this name but has the wrong dimension, so the search passes it
  // by and ends at the default cube binding.
  TexturePropertyBinding* found = FindTextureBinding(&sheet, mainTex, kTextureDimensionCube, &source);
  EXPECT_EQ(source, kSourceDefault);
  EXPECT_EQ(found, GetDefaultTextureBinding(kTextureDimensionCube));
  EXPECT_EQ(found->dimension, kTextureDimensionCube);
  // The global sheet serves what the sheet lacks.
  const int32_t shared = PropertyNameId("binding_shared").index;
  GetGlobalPropertySheet()->SetTexture(shared, &flat);
  FindTextureBinding(&sheet, shared, kTextureDimension2D, &source);
  EXPECT_EQ(source, kSourceGlobalSheet);
  int32_t dimension = 0, texGen = 0;
  QueryTextureBindingInfo(&sheet, shared, &dimension, &texGen);
  EXPECT_EQ(dimension, 2);
  // A property that no source has gives -1 for both values, overwriting the earlier answer.
  QueryTextureBindingInfo(&sheet, PropertyNameId("binding_missing").index, &dimension, &texGen);
  EXPECT_EQ(dimension, -1);
  EXPECT_EQ(texGen, -1);
}

TEST_F(TextureBindings, ScaleNearOneIsExactAndIdentityIsNeverRegained) {
  TexturePropertyBinding binding;
  // The nearest float is one step above 1, which EXPECT_FLOAT_EQ would accept even if it were
  // stored unchanged; the identity flag is the stricter check.
  binding.SetScale(1.0000001f, 1.0f);
  EXPECT_FLOAT_EQ(binding.transform[0], 1.0f);
  EXPECT_EQ(binding.isIdentity, 1);
  binding.SetScale(2.0f, 1.0f);
  EXPECT_EQ(binding.isIdentity, 0);
  binding.SetScale(1.0f, 1.0f);
  // Setting values never turns the flag back on, even when they describe the identity again. Only
  // ResetTransform does.
  EXPECT_EQ(binding.isIdentity, 0);
  binding.SetTransformParam(9, 5.0f);  // ignored
  binding.ResetTransform();
  EXPECT_EQ(binding.isIdentity, 1);
}

TEST_F(TextureBindings, RotationKeepsThePivotInPlace) {
  TexturePropertyBinding binding;
  binding.SetPivot(0.5f, 0.5f);
  binding.SetRotation(90.0f);
  const float* m = binding.matrix;
  // The matrix is stored by columns, so elements 0, 4 and 12 form the row for x, and 1, 5 and 13
  // the row for y. The pivot (0.5, 0.5) must map onto itself; the tolerance absorbs rounding in
  // the sine and cosine of 90 degrees.
  const float x = m[0] * 0.5f + m[4] * 0.5f + m[12];
  const float y = m[1] * 0.5f + m[5] * 0.5f + m[13];
  EXPECT_NEAR(x, 0.5f, 1e-5f);
  EXPECT_NEAR(y, 0.5f, 1e-5f);
  EXPECT_EQ(binding.isIdentity, 0);
}

TEST_F(TextureBindings, UvScaleClearsIdentityAndScalesTheFirstTwoRows) {
  TexturePropertyBinding binding;
  // A texture id other than 0 keeps the default texture out of this test.
  binding.textureId = binding.effectiveTextureId = 8;
  binding.dimension = 2;
  binding.uvScale[0] = 0.5f;
  DeviceTextureRecord record;
  binding.WriteDeviceRecord(mainTex, &sheet, &record);
  EXPECT_FALSE(record.IsIdentity());
  // Row x is multiplied by the UV scale 0.5 and row y by 1, although the binding's own transform
  // is still the identity.
  EXPECT_FLOAT_EQ(record.matrix[0], 0.5f);
  EXPECT_FLOAT_EQ(record.matrix[5], 1.0f);
}

TEST_F(TextureBindings, OnlyTheFirstEightUnitsGetATextureMatrix) {
  DeviceTextureRecord record = {};
  record.textureId = 4;
  // The flags field packs the dimension together with the identity bit.
  record.flags = 2 | kTextureRecordIdentityBit;
  ApplyDeviceTextureRecord(7, 0, record);
  ApplyDeviceTextureRecord(8, 0, record);
  // Unit 7 gets its texture and a matrix, unit 8 only the texture.
  EXPECT_EQ(device->calls, (std::vector<std::string>{"SetTexture(7,4)", "SetTexCoordTransform(7)", "SetTexture(8,4)"}));
}

TEST_F(TextureBindings, CompanionNamesThatAreBuiltinPointIntoTheDevice) {
  const int32_t lightmap = PropertyNameId("orr_Lightmap").index;
  MaterialPropertySheet local;
  TextureEntry* entry = local.FindOrCreateTextureEntry(lightmap);
  // The same address means that writes through the entry land directly in the device's built-in
  // values, with no copying step.
  EXPECT_EQ(entry->scaleOffset, device->GetBuiltinValues().vectors[72]);
  EXPECT_NE(entry->texelSize, nullptr);
}

TEST_F(TextureBindings, BuiltinCompanionsStayValidAcrossDeviceChanges) {
  const int32_t lightmap = PropertyNameId("orr_Lightmap").index;
  // Made while the first device lives ...
  MaterialPropertySheet local;
  FakeTexture texture(31, 2);
  local.SetTextureWithTransform(lightmap, &texture, 2.0f, 2.0f, 0.5f, 0.25f, 0, 0, 0);
  const float* companion = local.GetTextureEntry(lightmap)->scaleOffset;
  // ... the device goes, and the sheet is written without one ...
  SetRenderDevice(nullptr);
  delete device;
  device = nullptr;
  local.SetTextureWithTransform(lightmap, &texture, 4.0f, 4.0f, 0.75f, 0.5f, 0, 0, 0);
  // The companion floats must not belong to the device: a sheet may outlive it and still writes
  // through the pointer it took earlier.
  EXPECT_EQ(local.GetTextureEntry(lightmap)->scaleOffset, companion);
  EXPECT_FLOAT_EQ(companion[2], 0.75f);
  // ... and a new device reads what the sheet writes from then on.
  device = new RecordingRenderDevice;
  SetRenderDevice(device);
  // The new device takes up the same storage, so the sheet needs no rebinding after a device
  // change.
  EXPECT_EQ(device->GetBuiltinValues().vectors[72], companion);
  for (TexturePropertyBinding* binding : device->GetBuiltinValues().textures) EXPECT_NE(binding, nullptr);
  local.SetTextureWithTransform(lightmap, &texture, 1.0f, 1.0f, 0.125f, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(device->GetBuiltinValues().vectors[72][2], 0.125f);
}

TEST_F(TextureBindings, SheetCopiesCloneBindingsIntoTheirOwnCompanions) {
  FakeTexture texture(21, 2);
  sheet.SetTextureWithTransform(mainTex, &texture, 2, 2, 0.25f, 0, 0, 0, 0);
  MaterialPropertySheet copy(sheet);
  const TextureEntry* original = sheet.GetTextureEntry(mainTex);
  const TextureEntry* cloned = copy.GetTextureEntry(mainTex);
  ASSERT_NE(cloned, nullptr);
  EXPECT_NE(cloned->binding, original->binding);
  // With shared companion floats, changing the copy's offset would also change the original. Each
  // sheet has its own, holding the same values.
  EXPECT_NE(cloned->scaleOffset, original->scaleOffset);
  EXPECT_FLOAT_EQ(cloned->scaleOffset[2], 0.25f);
  EXPECT_EQ(cloned->binding->owner, &copy);
  // Original and clone are linked to the texture separately, so each is told when its UV scale
  // changes.
  EXPECT_EQ(texture.CountUsers(), 2);
}

TEST(TextureDimensions, VolumeAndCubeNeedTheirCapabilities) {
  EXPECT_TRUE(IsTextureDimensionSupported(2));
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // The capabilities are shared by the whole process, so the old value is put back for later
  // tests.
  const uint8_t saved = caps.hasCubeMaps;
  caps.hasCubeMaps = 0;
  EXPECT_FALSE(IsTextureDimensionSupported(4));
  caps.hasCubeMaps = 1;
  EXPECT_TRUE(IsTextureDimensionSupported(4));
  caps.hasCubeMaps = saved;
}

}  // namespace
}  // namespace orrery::texture_property_binding_test
