// The Direct3D 9 device's programs on Wine: made through the program
// factories' Direct3D 9 slot from our own assembly texts, set for the fog
// mode only when they change, their values and built-in matrices written
// through the constant shadows and read back from the live device, fog
// variants, and the destruction of a bound program.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "gfx/d3d/d3d9/win32/D3D9DeviceFixture.h"
#include "gfx/d3d/d3d9/win32/D3D9Programs.h"
#include "gfx/d3d/d3d9/win32/DeviceStateReads.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/RenderStateCodes.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/PropertyValueBlock.h"

namespace {

// Builds small assembly programs through the Direct3D 9 factory slot, binds them to a live device
// and checks what arrives there. Binding selects the shaders, and PrepareDraw then sends the
// constants, so a test sets up layouts, matrices and fog before those two calls. Results are
// judged in two ways: by the call log in gDevice.calls, which shows how often something was sent,
// and by reading registers back, which shows what was sent. Expected matrices are computed in
// double by the test's own arithmetic. Each test deletes the programs it makes.
const char* const kVertexModel3 =
    "vs_3_0\n"
    "dcl_position v0\n"
    "dcl_position o0\n"
    "dp4 r0.x, v0, c0\n"
    "dp4 r0.y, v0, c1\n"
    "dp4 r0.z, v0, c2\n"
    "dp4 r0.w, v0, c3\n"
    "mov o0, r0\n";
// c1 is defined but not read. It decides where the fog constants go: the highest defined register
// is 1, so they start at c2.
const char* const kPixelModel3 =
    "ps_3_0\n"
    "def c1, 1, 1, 1, 1\n"
    "mov r0, c0\n"
    "mov oC0, r0\n";
const char* const kPixelReadingInput9 =
    "ps_3_0\n"
    "dcl_texcoord8 v9\n"
    "mov oC0, v9\n";
const char* const kVertexModel2 =
    "vs_2_0\n"
    "dcl_position v0\n"
    "m4x4 oPos, v0, c0\n";

// Property ids as the shader layer makes them.
int32_t PropertyIdOf(const char* name) { return PropertyNameId(name).index; }

// A program that cannot be built still comes back as an object with failed set to 1, so tests look
// at that field and not only at the pointer. The caller owns the result and must delete it.
GpuProgram* Make(int32_t kind, const char* text) {
  return GetGpuProgramFactories().d3d9(kind, LabeledString(text));
}

class D3D9Programs : public D3D9Device {
 protected:
  // The property id hook is put in services_ before Create runs. The capabilities are saved after
  // Create, so TearDown restores them as they stood once the device existed.
  void SetUp() override {
    D3D9Device::SetUp();
    services_.makePropertyId = &PropertyIdOf;
    ASSERT_NE(Create(), nullptr);
    saved_ = GetGraphicsCapabilities();
    ASSERT_NE(GetGpuProgramFactories().d3d9, nullptr);
  }
  // The capabilities are global and a test may lower the shader level. Restoring them here works
  // even when an ASSERT has left the test early.
  void TearDown() override {
    GetGraphicsCapabilities() = saved_;
    D3D9Device::TearDown();
  }
  // Both arrays are indexed by stage, with vertex at 1, pixel at 2 and the other slots null. A
  // program and its value block must sit at the same index. A null program unbinds its stage, and
  // a null block binds the program without resolved values.
  void Bind(GpuProgram* vertex, GpuProgram* pixel, void* vertexValues = nullptr, void* pixelValues = nullptr) {
    GpuProgram* programs[kProgramStageCount] = {nullptr, vertex, pixel, nullptr, nullptr, nullptr};
    void* values[kProgramStageCount] = {nullptr, vertexValues, pixelValues, nullptr, nullptr, nullptr};
    device_->SetResolvedGpuPrograms(programs, values);
  }
  // Counts over the whole log, including calls made before the test body, so a test that wants
  // only its own calls takes a baseline first.
  size_t Count(const std::string& call) const { return CountEqual(gDevice.calls, call); }
  GraphicsCapabilities saved_{};
};

}  // namespace

TEST_F(D3D9Programs, AreSetOnlyWhenTheyChangeAndTheStagesReportThem) {
  GpuProgram* vertex = Make(kGpuProgramVertex, kVertexModel3);
  GpuProgram* pixel = Make(kGpuProgramFragment, kPixelModel3);
  ASSERT_NE(vertex, nullptr);
  ASSERT_NE(pixel, nullptr);
  EXPECT_EQ(vertex->failed, 0);
  EXPECT_EQ(static_cast<D3D9Program*>(vertex)->ModelKind(), 3);
  const size_t vertexSets = Count("SetVertexShader"), pixelSets = Count("SetPixelShader");
  Bind(vertex, pixel);
  EXPECT_TRUE(HasVertexShader(Handle()));
  EXPECT_TRUE(HasPixelShader(Handle()));
  EXPECT_TRUE(device_->IsCapabilityEnabled(1));
  EXPECT_TRUE(device_->IsCapabilityEnabled(2));
  // Binding the same pair again must not reach the device, which is why the totals below are just
  // one above their baselines after two binds.
  Bind(vertex, pixel);
  EXPECT_EQ(Count("SetVertexShader"), vertexSets + 1);
  EXPECT_EQ(Count("SetPixelShader"), pixelSets + 1);
  // The first vertex shader reset every stage's coordinate index.
  EXPECT_EQ(CountEqual(gDevice.calls, "SetTextureStageState(7,11,7)"), 1u);
  Bind(nullptr, nullptr);
  EXPECT_FALSE(HasVertexShader(Handle()));
  EXPECT_FALSE(HasPixelShader(Handle()));
  EXPECT_FALSE(device_->IsCapabilityEnabled(1));
  delete vertex;
  delete pixel;
}

TEST_F(D3D9Programs, AModel3VertexProgramFailsBelowShaderLevel30AndAnAssemblyErrorNamesTheProgram) {
  // At level 20 the vs_3_0 program is marked failed, while the vs_2_0 program made below under the
  // same level is accepted.
  GetGraphicsCapabilities().shaderLevel = 20;
  GpuProgram* model3 = Make(kGpuProgramVertex, kVertexModel3);
  ASSERT_NE(model3, nullptr);
  EXPECT_EQ(model3->failed, 1);
  GpuProgram* model2 = Make(kGpuProgramVertex, kVertexModel2);
  EXPECT_EQ(model2->failed, 0);
  EXPECT_EQ(static_cast<D3D9Program*>(model2)->ModelKind(), 2);
  // Cleared so that the single report expected below can only come from the broken pixel program.
  gReports.clear();
  GpuProgram* broken = Make(kGpuProgramFragment, "ps_2_0\nfrobnicate r0, r1\n");
  EXPECT_EQ(broken->failed, 1);
  ASSERT_EQ(gReports.size(), 1u);
  // Reports name a program by the first line of its text, here ps_2_0.
  EXPECT_NE(gReports[0].find("the program \"ps_2_0\" did not assemble"), std::string::npos) << gReports[0];
  // With the assembler's own message.
  EXPECT_NE(gReports[0].find("syntax error"), std::string::npos) << gReports[0];
  // A failed program binds nothing.
  Bind(model3, broken);
  EXPECT_FALSE(HasVertexShader(Handle()));
  delete model3;
  delete model2;
  delete broken;
}

TEST_F(D3D9Programs, ADestroyedBoundProgramIsForgottenSoThatItsSuccessorIsSet) {
  GpuProgram* first = Make(kGpuProgramVertex, kVertexModel2);
  Bind(first, nullptr);
  const size_t sets = Count("SetVertexShader");
  // Deleted while still bound. If the device kept the old pointer, a successor at the same address
  // would compare as unchanged and its shader would not be set.
  delete first;
  // The new program may get the same address: it is set all the same.
  GpuProgram* second = Make(kGpuProgramVertex, kVertexModel2);
  Bind(second, nullptr);
  EXPECT_EQ(Count("SetVertexShader"), sets + 1);
  EXPECT_TRUE(HasVertexShader(Handle()));
  delete second;
}

TEST_F(D3D9Programs, ValuesOfTheLayoutLandAtTheirRegistersThroughTheShadowInOneCallPerRange) {
  GpuProgram* vertex = Make(kGpuProgramVertex, kVertexModel3);
  GpuProgramParamLayout* layout = vertex->GetParamLayout(0);
  // A three-row matrix, then a vector after it.
  layout->AddMatrixParam("_Basis", 8, 3, 4, -1);
  layout->AddVectorParam("_Tint", 12, 4, -1);
  layout->BuildLookup();
  // Room for one matrix record and one vector record. The loop below fills them in the order
  // GetValueParams yields, which need not be the order in which they were added.
  std::vector<uint8_t> block(kResolvedMatrixBytes + kResolvedVectorBytes, 0);
  // The block in the layout's order (GpuProgramParamLayout.h).
  size_t offset = 0;
  float matrix[16], tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  // The elements are 1 to 16, all different, so a swapped row or column shows up in the
  // comparison.
  for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(i + 1);
  for (const GpuValueParam& param : layout->GetValueParams()) {
    if (param.rows != 1) {
      // A matrix record is a four-byte count of 16 followed by 64 bytes of floats. A vector record
      // is just its four floats, with no count in front.
      const int32_t count = 16;
      std::memcpy(block.data() + offset, &count, 4);
      std::memcpy(block.data() + offset + 4, matrix, sizeof(matrix));
      offset += kResolvedMatrixBytes;
    } else {
      std::memcpy(block.data() + offset, tint, sizeof(tint));
      offset += kResolvedVectorBytes;
    }
  }
  // Marks the end of the log so that the slice below holds only the calls of this bind and draw.
  const size_t mark = gDevice.calls.size();
  Bind(vertex, nullptr, block.data());
  device_->PrepareDraw(false);
  const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(mark), gDevice.calls.end());
  // Although the matrix is declared with three rows, four registers are written for it, c8 to c11.
  // The vector at c12 follows directly, so a single call covers all five registers.
  EXPECT_EQ(CallsAmong(calls, {"SetVertexShaderConstantF"}),
            (std::vector<std::string>{"SetVertexShaderConstantF(8,5)"}));
  float read[20];
  // c8 should read 1, 5, 9, 13, which are elements 0, 4, 8 and 12 of the matrix. The tint starts
  // at read[16], since c12 is four registers of four floats further on.
  ASSERT_TRUE(ReadVertexShaderConstants(Handle(), 8, 5, read));
  // Each register a row of the column-major matrix.
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) EXPECT_EQ(read[row * 4 + column], matrix[column * 4 + row]);
  EXPECT_EQ(std::vector<float>(read + 16, read + 20), std::vector<float>(tint, tint + 4));
  // The same values again send nothing.
  const size_t again = gDevice.calls.size();
  Bind(vertex, nullptr, block.data());
  device_->PrepareDraw(false);
  const std::vector<std::string> later(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(again), gDevice.calls.end());
  EXPECT_TRUE(CallsAmong(later, {"SetVertexShaderConstantF"}).empty());
  delete vertex;
}

TEST_F(D3D9Programs, TheWorldViewProjectionOfTheBuiltInTableIsTheDeviceProjectionTimesWorldView) {
  GpuProgram* vertex = Make(kGpuProgramVertex, kVertexModel3);
  vertex->GetParamLayout(0)->GetBuiltinBindings().entries[0].registerIndex = 0;  // world-view-projection
  vertex->GetParamLayout(0)->GetBuiltinBindings().entries[0].rows = 4;
  vertex->GetParamLayout(0)->GetBuiltinBindings().entries[0].columns = 4;
  // Translations sit in elements 12 to 14. The world scales by 2, 3, 1 and moves by 1, 2, 3, so
  // with this view the world-view translation is 1.5, 1, -2.
  const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -1, -5, 1};
  const float world[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  float projection[16] = {};
  projection[0] = 1.2f;
  projection[5] = 1.8f;
  projection[10] = -1.02f;
  projection[11] = -1.0f;
  projection[14] = -0.202f;
  device_->SetProjectionMatrix(projection);
  device_->SetViewMatrix(view);
  device_->SetWorldMatrix(world);
  Bind(vertex, nullptr);
  device_->PrepareDraw(false);
  float read[16];
  ASSERT_TRUE(ReadVertexShaderConstants(Handle(), 0, 4, read));
  // Independent, in double: the projection into Direct3D's depth 0..1,
  // times view times world; register r is row r.
  double p[16];
  for (int i = 0; i < 16; ++i) p[i] = projection[i];
  // Maps depth from -1..1 to 0..1 by making the z row half the sum of the z and w rows. Element 10
  // goes from -1.02 to -1.01 and element 14 from -0.202 to -0.101.
  for (int column = 0; column < 4; ++column) p[column * 4 + 2] = 0.5 * (p[column * 4 + 2] + p[column * 4 + 3]);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) {
        double worldView = 0;
        for (int j = 0; j < 4; ++j) worldView += static_cast<double>(view[j * 4 + k]) * world[column * 4 + j];
        // For row 0 only p[0] = 1.2 counts, and the world-view row is 2, 0, 0, 1.5, so c0 should
        // read 2.4, 0, 0, 1.8.
        sum += p[k * 4 + row] * worldView;
      }
      EXPECT_NEAR(read[row * 4 + column], sum, 1e-5) << row << " " << column;
    }
  }
  delete vertex;
}

TEST_F(D3D9Programs, Model3PairsGetFogVariantsAndAPixelProgramReadingInputNineDrawsWithoutFog) {
  GpuProgram* vertex = Make(kGpuProgramVertex, kVertexModel3);
  GpuProgram* pixel = Make(kGpuProgramFragment, kPixelModel3);
  const FogDesc fog{kFogLinear, {0.5f, 0.25f, 0.125f, 1.0f}, 2.0f, 10.0f, 0.1f};
  // Fog is configured before the bind, because the bind is what chooses the variants for the
  // current mode.
  device_->ConfigureFog(&fog);
  Bind(vertex, pixel);
  auto* d3d9Pixel = static_cast<D3D9Program*>(pixel);
  auto* d3d9Vertex = static_cast<D3D9Program*>(vertex);
  EXPECT_TRUE(d3d9Pixel->HasFogVariant(kFogLinear));
  EXPECT_TRUE(d3d9Vertex->HasFogVariant(kFogLinear));
  EXPECT_EQ(device_->GetFogMode(), kFogLinear);
  // The fog constants one above the program's highest (c1): c2 and c3.
  EXPECT_EQ(d3d9Pixel->FogConstantRegister(), 2);
  device_->PrepareDraw(false);
  float read[8];
  ASSERT_TRUE(ReadPixelShaderConstants(Handle(), 2, 2, read));
  EXPECT_EQ(read[0], 0.5f);
  // The second fog register carries the linear ramp from 2 to 10 in z and w: -1 / (10 - 2) =
  // -0.125 and 10 / (10 - 2) = 1.25. Distance times z plus w is then 1 at distance 2 and 0 at
  // distance 10.
  EXPECT_FLOAT_EQ(read[6], -0.125f);
  EXPECT_FLOAT_EQ(read[7], 1.25f);
  GpuProgram* input9 = Make(kGpuProgramFragment, kPixelReadingInput9);
  // The program itself is valid. Only its fog variant cannot be had, so the pair still binds and
  // the device reports mode 0.
  ASSERT_EQ(input9->failed, 0);
  gReports.clear();
  Bind(vertex, input9);
  EXPECT_FALSE(static_cast<D3D9Program*>(input9)->HasFogVariant(kFogLinear));
  EXPECT_EQ(device_->GetFogMode(), 0);
  // The failed mode is never tried again.
  device_->ConfigureFog(&fog);
  // Counted after the first attempt, so any further shader creation by the second bind would show
  // as a difference.
  const size_t creations = CountEqual(gDevice.calls, "CreatePixelShader");
  Bind(vertex, input9);
  EXPECT_EQ(CountEqual(gDevice.calls, "CreatePixelShader"), creations);
  delete input9;
  delete vertex;
  delete pixel;
}

TEST_F(D3D9Programs, TheRenderersOwnValuesReachTheBoundProgramsRegistersForTheNextDrawOnly) {
  GpuProgram* vertex = Make(kGpuProgramVertex, kVertexModel3);
  GpuProgramParamLayout* layout = vertex->GetParamLayout(0);
  layout->AddVectorParam("_OverrideTint", 20, 4, -1);
  layout->AddMatrixParam("_OverrideBasis", 24, 4, 4, -1);
  layout->BuildLookup();
  // Bound without a value block, so the values checked below can only have come from the
  // overrides.
  Bind(vertex, nullptr);
  PropertyValueBlock block;
  const float tint[4] = {1, 2, 3, 4};
  float basis[16];
  for (int i = 0; i < 16; ++i) basis[i] = static_cast<float>(10 + i);
  block.AddValues(PropertyNameId("_OverrideTint"), tint, 1, 4, 1);
  block.AddValues(PropertyNameId("_OverrideBasis"), basis, 4, 4, 1);
  // The layout has no parameter of this name. A block may carry such entries, and the other values
  // must still reach their registers.
  block.AddFloat(PropertyNameId("_NotInTheProgram"), 9.0f);
  device_->SetPropertyOverrides(&block);
  device_->PrepareDraw(false);
  float read[4 * 8];
  // Reads c20 to c27. The tint is at read[0], c21 to c23 are not checked, and the basis at c24
  // starts at read[16], where its first row is 10, 14, 18, 22.
  ASSERT_TRUE(ReadVertexShaderConstants(Handle(), 20, 8, read));
  EXPECT_EQ(std::vector<float>(read, read + 4), std::vector<float>(tint, tint + 4));
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) EXPECT_EQ(read[16 + row * 4 + column], basis[column * 4 + row]);
  // The next draw has none: nothing more is sent.
  const size_t mark = gDevice.calls.size();
  device_->PrepareDraw(false);
  const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(mark), gDevice.calls.end());
  EXPECT_TRUE(CallsAmong(calls, {"SetVertexShaderConstantF"}).empty());
  delete vertex;
}

TEST_F(D3D9Programs, AParameterTableBeyondThe256RegistersIsRefusedWithOneReport) {
  GpuProgram* vertex = Make(kGpuProgramVertex, kVertexModel3);
  // Four registers from c254 would end at c257, past the last one, c255.
  vertex->GetParamLayout(0)->AddMatrixParam("_TooHigh", 254, 4, 4, -1);
  gReports.clear();
  device_->PrepareGpuProgramLayout(vertex, 0);
  // The second call meets a program that has already been refused, and it must not add another
  // report.
  device_->PrepareGpuProgramLayout(vertex, 1);
  EXPECT_EQ(vertex->failed, 1);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_NE(gReports[0].find("\"vs_3_0\" names constant registers beyond"), std::string::npos) << gReports[0];
  // A table that ends at the last register is taken.
  GpuProgram* fits = Make(kGpuProgramVertex, kVertexModel3);
  // Four registers from c252 end exactly at c255, the highest that is allowed.
  fits->GetParamLayout(0)->AddMatrixParam("_AtTheTop", 252, 4, 4, -1);
  device_->PrepareGpuProgramLayout(fits, 0);
  EXPECT_EQ(fits->failed, 0);
  // A refused program may still be passed to a bind, but no vertex shader may end up set on the
  // device.
  Bind(vertex, nullptr);
  EXPECT_FALSE(HasVertexShader(Handle()));
  delete vertex;
  delete fits;
}

namespace {

// Column-major products and inverses in double, the test's own.
void MultiplyDouble(const double a[16], const double b[16], double out[16]) {
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      // Each element of out is written while a and b are still being read, so out must not be the
      // same array as either input.
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      out[column * 4 + row] = sum;
    }
}
// Gauss-Jordan inverse.
bool InvertDouble(const double m[16], double out[16]) {
  double a[4][8];
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      // The left half holds m and the right half the identity. The row steps that turn the left
      // half into the identity turn the right half into the inverse.
      a[row][column] = m[column * 4 + row];
      a[row][column + 4] = row == column ? 1.0 : 0.0;
    }
  for (int c = 0; c < 4; ++c) {
    // Taking the largest remaining entry of the column as pivot avoids dividing by a zero or tiny
    // value on the diagonal, as with the rotated world matrix below, whose first element is 0.
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    // No usable pivot means the matrix is singular as far as this test is concerned. out is left
    // unwritten, so callers must check the result.
    if (std::fabs(a[pivot][c]) < 1e-12) return false;
    for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[pivot][k]);
    // Copied first, because the loop below overwrites a[c][c] while it still needs the divisor.
    // The factor f further down is copied for the same reason.
    const double d = a[c][c];
    for (int k = 0; k < 8; ++k) a[c][k] /= d;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) out[column * 4 + row] = a[row][column + 4];
  return true;
}

// Each pair is an index into the built-in table and the first register of a 4 x 4 matrix. The
// entries are changed in place in the program's own layout, so this is called before the program
// is bound.
void Bindings(GpuProgram* program, const std::vector<std::pair<int, int>>& entries) {
  for (const auto& [entry, reg] : entries) {
    BuiltinParamBinding& binding = program->GetParamLayout(0)->GetBuiltinBindings().entries[entry];
    binding.registerIndex = reg;
    binding.rows = 4;
    binding.columns = 4;
  }
}

}  // namespace

TEST_F(D3D9Programs, TheBuiltInMatricesLandAtTheRegistersOfTheProgramsTable) {
  GpuProgram* vertex = Make(kGpuProgramVertex, kVertexModel3);
  GpuProgram* pixel = Make(kGpuProgramFragment, kPixelModel3);
  // World-view transposed at c20, as stored at c24, its inverse at c28, the
  // world transposed at c32, the world's affine inverse at c36, texture
  // matrix 0 at c40; the pixel program asks for world-view and texture
  // matrix 0 too.
  Bindings(vertex, {{1, 20}, {5, 24}, {6, 28}, {7, 32}, {8, 36}, {9, 40}});
  Bindings(pixel, {{1, 8}, {9, 12}});
  const float view[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, -2, -6, 1};
  // A uniform scale of 2 with a rotation about z and a translation.
  const float world[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 3, 1, -1, 1};
  const float texture[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0.25f, 0, 1};
  device_->SetViewMatrix(view);
  device_->SetWorldMatrix(world);
  device_->SetNormalizationMode(1, false);
  // 0.5 is the reciprocal of the world's uniform scale of 2, so the two settings describe the same
  // matrix.
  device_->SetInverseUniformScale(0.5f);
  device_->SetTexCoordTransform(0, 2, 0, false, texture);
  Bind(vertex, pixel);
  device_->PrepareDraw(false);
  double v[16], w[16], wv[16], inverse[16], worldInverse[16], scaled[16];
  for (int i = 0; i < 16; ++i) {
    v[i] = view[i];
    w[i] = world[i];
    scaled[i] = world[i];
  }
  MultiplyDouble(v, w, wv);
  ASSERT_TRUE(InvertDouble(wv, inverse));
  // Mode 1: the inverse's upper 3 x 3 times the first axis' length (2);
  // the world's upper 3 x 3 times the inverse-scale factor before its
  // inverse.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      // The inverse has axes of length 1/2, and multiplying by 2 makes them unit length. Column 3,
      // the translation, is not scaled.
      inverse[c * 4 + r] *= 2.0;
      // Scaling before the inversion also affects the translation: halving the axes leaves a pure
      // rotation, whose inverse moves by -1, 3, 1 instead of half that.
      scaled[c * 4 + r] *= 0.5;
    }
  ASSERT_TRUE(InvertDouble(scaled, worldInverse));
  float read[24 * 4];
  // Covers c20 to c43, six matrices of 16 floats each, so the offset into read is four times the
  // register's distance from c20: c36 is at read + 64.
  ASSERT_TRUE(ReadVertexShaderConstants(Handle(), 20, 24, read));
  auto expectRows = [&](const float* registers, const double* m, const char* what) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(registers[r * 4 + c], m[c * 4 + r], 1e-5) << what << " " << r << c;
  };
  auto expectColumns = [&](const float* registers, const double* m, const char* what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(registers[i], m[i], 1e-5) << what << " " << i;
  };
  double textureMatrix[16];
  for (int i = 0; i < 16; ++i) textureMatrix[i] = texture[i];
  // A two-component transform finds its translation in elements 8-11.
  for (int i = 0; i < 4; ++i) textureMatrix[8 + i] = texture[12 + i];
  expectRows(read, wv, "world-view");
  expectColumns(read + 16, wv, "world-view as stored");
  expectColumns(read + 32, inverse, "inverse world-view");
  expectRows(read + 48, w, "world");
  expectRows(read + 64, worldInverse, "world's inverse");
  expectRows(read + 80, textureMatrix, "texture matrix 0");
  float pixelRead[8 * 4];
  // Reads c8 to c15: the first 16 floats are the world-view matrix, and the other 16 belong to the
  // texture matrix that was asked for at c12.
  ASSERT_TRUE(ReadPixelShaderConstants(Handle(), 8, 8, pixelRead));
  expectRows(pixelRead, wv, "pixel world-view");
  // No texture matrices for pixel programs.
  for (int i = 16; i < 32; ++i) EXPECT_EQ(pixelRead[i], 0.0f) << i;
  delete vertex;
  delete pixel;
}

TEST_F(D3D9Programs, TextureMatricesSixAndSevenLandAtTheRegistersTheirParametersName) {
  GpuProgram* vertex = Make(kGpuProgramVertex, kVertexModel3);
  GpuProgram* pixel = Make(kGpuProgramFragment, kPixelModel3);
  // The built-in table has entries for texture matrices 0 to 5; 6 and 7
  // are named as parameters, at c40 and c50 (and texture matrix 5 by its
  // entry at c60).
  GpuProgramParamLayout* layout = vertex->GetParamLayout(0);
  layout->AddMatrixParam("orr_MatrixTexture6", 40, 4, 4, -1);
  layout->AddMatrixParam("orr_MatrixTexture7", 50, 4, 4, -1);
  pixel->GetParamLayout(0)->AddMatrixParam("orr_MatrixTexture7", 20, 4, 4, -1);
  // Entry 9 is texture matrix 0, so entry 14 is texture matrix 5.
  Bindings(vertex, {{14, 60}});
  // Preparation comes after the parameters have been added and before the bind, so that it sees
  // the complete layout.
  device_->PrepareGpuProgramLayout(vertex, 0);
  device_->PrepareGpuProgramLayout(pixel, 0);
  float matrices[8][16];
  for (int unit = 5; unit < 8; ++unit) {
    // Three-component transforms (a volume texture) keep their elements.
    for (int i = 0; i < 16; ++i) matrices[unit][i] = static_cast<float>(unit * 100 + i) / 64.0f;
    device_->SetTexCoordTransform(unit, 3, 0, false, matrices[unit]);
  }
  Bind(vertex, pixel);
  device_->PrepareDraw(false);
  auto expectRows = [&](uint32_t first, const float* m, const char* what) {
    float read[16];
    // A failed ASSERT returns only from the lambda, so the remaining matrices are still checked.
    ASSERT_TRUE(ReadVertexShaderConstants(Handle(), first, 4, read));
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(read[r * 4 + c], m[c * 4 + r]) << what << " " << r << c;
  };
  expectRows(60, matrices[5], "texture matrix 5");
  expectRows(40, matrices[6], "texture matrix 6");
  expectRows(50, matrices[7], "texture matrix 7");
  // Not to pixel programs.
  float pixelRead[16];
  ASSERT_TRUE(ReadPixelShaderConstants(Handle(), 20, 4, pixelRead));
  for (float value : pixelRead) EXPECT_EQ(value, 0.0f);
  delete vertex;
  delete pixel;
}
