/*
 * Checks how a material value is stored and found. A lookup tries the given sheet, then the global
 * sheet, then a default, and reports which of them answered; builtin ids are read from the render
 * device instead. The fixture sets up the shared property globals before each test and releases
 * them afterwards. The last test runs the same lookups through the device's own methods to show
 * that the resolved numbers arrive there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery::material_property_sheet_test {
namespace {

using testing::RecordingRenderDevice;

class PropertySheets : public ::testing::Test {
 protected:
  // Members are initialised before this body and destroyed after the destructor's body, so the
  // sheet and both ids have to work while the property globals do not exist.
  PropertySheets() {
    InitializeShaderPropertyGlobals();
    global = GetGlobalPropertySheet();
  }
  ~PropertySheets() override { ReleaseShaderPropertyGlobals(); }
  // Borrowed from the property globals and not deleted here.
  MaterialPropertySheet* global = nullptr;
  MaterialPropertySheet sheet;
  const int32_t gloss = PropertyNameId("sheet_gloss").index;
  const int32_t tint = PropertyNameId("sheet_tint").index;
};

TEST_F(PropertySheets, FloatLookupReportsItsSource) {
  PropertySource source;
  // The result is dereferenced unchecked, so even a lookup without a property has to return a
  // valid pointer, here to 0.
  EXPECT_FLOAT_EQ(*LookupFloatProperty(&sheet, kNoPropertyId, &source), 0.0f);
  EXPECT_EQ(source, kSourceNoProperty);
  global->SetFloat(gloss, 0.75f);
  EXPECT_FLOAT_EQ(*LookupFloatProperty(&sheet, gloss, &source), 0.75f);
  EXPECT_EQ(source, kSourceGlobalSheet);
  sheet.SetFloat(gloss, 0.25f);
  EXPECT_FLOAT_EQ(*LookupFloatProperty(&sheet, gloss, &source), 0.25f);
  EXPECT_EQ(source, kSourceSheet);
  // Neither sheet holds tint, so the default answers.
  EXPECT_FLOAT_EQ(*LookupFloatProperty(&sheet, tint, &source), 0.0f);
  EXPECT_EQ(source, kSourceDefault);
}

TEST_F(PropertySheets, BuiltinIdsReadTheDeviceVectorEvenWhenTheSheetHasTheId) {
  RecordingRenderDevice device;
  SetRenderDevice(&device);
  const int32_t ambient = PropertyNameId("orr_AmbientColor").index;
  device.GetBuiltinValues().vectors[32][0] = 0.5f;
  // Stored under the same id to show that the device wins: the lookup gives 0.5 and not 9.
  sheet.SetFloat(ambient, 9.0f);
  PropertySource source;
  EXPECT_FLOAT_EQ(*LookupFloatProperty(&sheet, ambient, &source), 0.5f);
  EXPECT_EQ(source, kSourceDeviceBuiltin);
  // A float under a matrix tag still reads the vector table at its index.
  device.GetBuiltinValues().vectors[3][0] = 0.125f;
  EXPECT_FLOAT_EQ(*LookupFloatProperty(&sheet, 3 | kBuiltinMatrixTag, &source), 0.125f);
  // The device is a local variable, so the shared pointer has to be cleared before it goes out of
  // scope.
  SetRenderDevice(nullptr);
}

TEST_F(PropertySheets, MatrixSlotsAreOverwrittenInPlaceOrAppended) {
  std::vector<float> values(20);
  for (int i = 0; i < 20; ++i) values[i] = static_cast<float>(i);
  const int32_t id = PropertyNameId("sheet_matrix").index;
  sheet.SetMatrix(id, 16, values.data());
  // Eight values fit into the slot of 16, so the buffer keeps its size and only the count drops.
  // Starting one value later makes the first one 1 and the overwrite visible.
  sheet.SetMatrix(id, 8, values.data() + 1);
  int32_t count = 0;
  const float* stored = sheet.FindMatrix(id, &count);
  EXPECT_EQ(count, 8);
  EXPECT_FLOAT_EQ(stored[0], 1.0f);
  EXPECT_EQ(sheet.FloatBuffer().Size(), 16u);
  // Twenty values do not fit into the old slot, so a new one is appended: 16 + 20 = 36 floats,
  // with the data starting at offset 16.
  sheet.SetMatrix(id, 20, values.data());
  stored = sheet.FindMatrix(id, &count);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(sheet.FloatBuffer().Size(), 36u);  // the abandoned slot stays
  EXPECT_EQ(stored, sheet.FloatBuffer().Data() + 16);
}

TEST_F(PropertySheets, ShortMatricesAreSkippedByMatrixParametersButServeArrays) {
  const int32_t id = PropertyNameId("sheet_short_matrix").index;
  const float eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  sheet.SetMatrix(id, 8, eight);
  PropertySource source;
  int32_t count = 0;
  // The sheet has only 8 of the 16 values asked for and is passed over; the global sheet has none
  // yet, so the identity is returned.
  const float* value = LookupMatrixProperty(&sheet, id, 16, &count, &source);
  EXPECT_EQ(source, kSourceDefault);
  EXPECT_FLOAT_EQ(value[0], 1.0f);
  EXPECT_FLOAT_EQ(value[1], 0.0f);  // the identity
  global->SetMatrix(id, 16, DefaultIdentityMatrix());
  LookupMatrixProperty(&sheet, id, 16, &count, &source);
  EXPECT_EQ(source, kSourceGlobalSheet);
  // For a request of 32 the sheet's 8 values are accepted. The caller has to go by count, as fewer
  // values than requested can come back.
  value = LookupMatrixProperty(&sheet, id, 32, &count, &source);
  EXPECT_EQ(source, kSourceSheet);
  EXPECT_EQ(count, 8);
  EXPECT_FLOAT_EQ(value[7], 8.0f);
}

TEST_F(PropertySheets, ZeroBufferHandlesCountAsAbsent) {
  const int32_t id = PropertyNameId("sheet_buffer").index;
  // A handle of 0 must not hide the global sheet's 12.
  sheet.SetBuffer(id, 0);
  global->SetBuffer(id, 12);
  PropertySource source;
  EXPECT_EQ(*LookupBufferProperty(&sheet, id, &source), 12);
  EXPECT_EQ(source, kSourceGlobalSheet);
  sheet.SetBuffer(id, 5);
  EXPECT_EQ(*LookupBufferProperty(&sheet, id, &source), 5);
}

TEST_F(PropertySheets, ColourMarksAreNotProperties) {
  sheet.MarkColorProperty(tint);
  EXPECT_TRUE(sheet.IsColorProperty(tint));
  EXPECT_FALSE(sheet.HasProperty(tint));
  // Creates the vector with its other components at 0.
  sheet.SetVectorComponent(tint, 2, 0.5f);
  EXPECT_TRUE(sheet.HasProperty(tint));
  EXPECT_FLOAT_EQ(sheet.GetVector(tint)[2], 0.5f);
  EXPECT_FLOAT_EQ(sheet.GetVector(tint)[0], 0.0f);
  sheet.SetVectorComponent(tint, 4, 9.0f);  // ignored
  EXPECT_FLOAT_EQ(sheet.GetVector(tint)[3], 0.0f);
}

TEST_F(PropertySheets, LerpBlendsTheStartSheetsValues) {
  MaterialPropertySheet start, end, out;
  start.SetFloat(gloss, 1.0f);
  start.SetVectorValues(tint, 1, 1, 1, 1);
  end.SetFloat(gloss, 3.0f);
  out.Lerp(start, end, 0.0f);
  EXPECT_FLOAT_EQ(out.GetFloat(gloss), 1.0f);
  EXPECT_FLOAT_EQ(out.GetVector(tint)[0], 1.0f);
  // tint exists only in the start sheet, so its missing end counts as 0 and the full weight brings
  // it down to 0. For gloss, halfway gives 1 + (3 - 1) * 0.5 = 2.
  out.Lerp(start, end, 1.0f);
  EXPECT_FLOAT_EQ(out.GetFloat(gloss), 3.0f);
  EXPECT_FLOAT_EQ(out.GetVector(tint)[0], 0.0f);
  out.Lerp(start, end, 0.5f);
  EXPECT_FLOAT_EQ(out.GetFloat(gloss), 2.0f);
}

TEST_F(PropertySheets, CopiesAreIndependentAndReferenceCounted) {
  sheet.SetFloat(gloss, 2.0f);
  sheet.SetMatrix(tint, 16, DefaultIdentityMatrix());
  // Has to be on the heap, because the last Release deletes it. It starts with a count of 1 of its
  // own.
  MaterialPropertySheet* copy = new MaterialPropertySheet(sheet);
  copy->SetFloat(gloss, 5.0f);
  EXPECT_FLOAT_EQ(sheet.GetFloat(gloss), 2.0f);
  int32_t count = 0;
  EXPECT_NE(copy->FindMatrix(tint, &count), nullptr);
  EXPECT_EQ(count, 16);
  copy->Retain();
  copy->Release();
  EXPECT_EQ(copy->GetRefCount(), 1);
  copy->Release();  // deletes
}

// The device base resolves property-driven state against real sheets.
TEST_F(PropertySheets, DeviceBaseResolvesPropertyDrivenStateFromSheets) {
  RecordingRenderDevice device;
  const int32_t cutoff = PropertyNameId("sheet_cutoff").index;
  const int32_t color = PropertyNameId("sheet_color").index;
  sheet.SetFloat(cutoff, 0.3f);
  global->SetVectorValues(color, 0.1f, 0.2f, 0.3f, 0.4f);
  // The property takes precedence over the literal: 0.3 arrives and not 1.
  const ShaderValueFloat reference = {1.0f, cutoff};
  device.SetBlendStateFromProperties(nullptr, &reference, &sheet);
  EXPECT_FLOAT_EQ(device.blendReference, 0.3f);
  ShaderValueVector vector = {};
  vector.vectorPropertyId = color;
  device.SetColorFromProperty(&vector, &sheet);
  EXPECT_FLOAT_EQ(device.color[1], 0.2f);
  ShaderValueVector perComponent = {};
  // Without an id for the whole vector each component is resolved by itself: the first uses its
  // literal 0.9, the second reads cutoff.
  perComponent.vectorPropertyId = kNoPropertyId;
  perComponent.components[0] = {0.9f, kNoPropertyId};
  perComponent.components[1] = {0.0f, cutoff};
  const ShaderValueFloat shininess = {0.0f, cutoff};
  device.SetMaterialFromProperties(&perComponent, &vector, &vector, &vector, &shininess, &sheet);
  EXPECT_FLOAT_EQ(device.material[0][0], 0.9f);
  EXPECT_FLOAT_EQ(device.material[0][1], 0.3f);
  EXPECT_FLOAT_EQ(device.material[1][3], 0.4f);
  EXPECT_FLOAT_EQ(device.shininess, 0.3f);
  const ShaderValueFloat start = {0.0f, cutoff};
  // One value serves all three scalar arguments, so the check on fog.start shows that it is
  // resolved but not which argument it came from.
  device.ConfigureFogFromProperties(1, &start, &start, &start, &vector, &sheet);
  EXPECT_FLOAT_EQ(device.fog.start, 0.3f);
  EXPECT_FLOAT_EQ(device.fog.color[0], 0.1f);
}

}  // namespace
}  // namespace orrery::material_property_sheet_test
