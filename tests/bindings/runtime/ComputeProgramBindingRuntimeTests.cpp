// Compute program sets from C# (tests/bindings/managed/ComputeProgramBindingTests.cs):
// a behaviour's calls run a kernel on the desktop OpenGL device (Mesa,
// offscreen) and read back the expected numbers; on the null device each
// dispatch is reported once; null and destroyed receivers raise; the log
// file opens through the shell hook.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/display/OpenGLDeviceServices.h"
#include "content/ProgramSetTestFiles.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "objectstore/SceneQueries.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/ScriptObjectBinding.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "shader/compute/ShaderProgramSet.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/ShaderPropertyServices.h"

namespace orrery::compute_program_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::HexOf;
using test::ScriptTestRuntime;
using test::TextOf;

// Each input adds to the result: the source buffer, all three constants and one texel. A binding
// that is lost therefore changes the numbers read back.
constexpr const char* kCombineText = R"(#version 430
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Values { float scale; vec4 tint; vec4 weights; };
layout(binding = 5) uniform sampler2D picture;
layout(std430, binding = 1) readonly buffer Source { vec4 source[]; };
layout(std430, binding = 2) writeonly buffer Target { vec4 target[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  target[i] = source[i] * scale + tint + weights + texelFetch(picture, ivec2(0, 0), 0);
}
)";

// The bind indices repeat those in the shader text (0, 5, 1, 2). The offsets follow std140: scale
// is at 0, tint moves up to 16 because a vec4 is aligned to 16 bytes, weights follows at 32, and
// the buffer ends at 48. A change to the uniform block has to be made here too.
std::string CombineFields() {
  // The program travels as hex digits, so its line breaks need no escaping inside the JSON string.
  return R"({"name": "Combiner", "kernels": [{"name": "combine", "program": ")" + HexOf(kCombineText) + R"(",
      "constantBuffers": [{"name": "Values", "bindIndex": 0}],
      "textures": [{"name": "Picture", "bindIndex": 5}],
      "buffers": [{"name": "Source", "bindIndex": 1}],
      "writables": [{"name": "Target", "bindIndex": 2}]}],
    "constantBuffers": [{"name": "Values", "size": 48, "parameters": [
      {"name": "scale", "offset": 0}, {"name": "tint", "offset": 16}, {"name": "weights", "offset": 32}]}]})";
}

// A test first picks a device with UseOpenGL or UseNullDevice and then calls MakeSet, because the
// set makes its device objects on whichever device is current.
class ComputeProgramBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    InstallShaderPropertyServices();
    // The global sheet is shared by the whole process, so it is set up only if no earlier test has
    // done so.
    if (GetGlobalPropertySheet() == nullptr) InitializeShaderPropertyGlobals();
    previous_ = GetRenderDevice();
    savedContextService_ = GetGlWindowContextService();
  }
  void TearDown() override {
    // The order matters: the set goes first, while the device that holds its objects is still
    // current; then the previous device is put back, so that the global never points at a
    // destroyed one; only then is the OpenGL device destroyed.
    if (set_ != nullptr) DestroyObjectAndFree(set_);
    set_ = nullptr;
    SetRenderDevice(previous_);
    if (glDevice_ != nullptr) {
      glDevice_->Destroy(true);
      // Only UseOpenGL installs other services, so the saved context service is restored only when
      // it made a device.
      SetGlWindowContextService(savedContextService_);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
  }
  void UseOpenGL() {
    InstallOpenGLDeviceServices();
    glDevice_ = CreateOpenGLRenderDevice();
    ASSERT_NE(glDevice_, nullptr);
    SetRenderDevice(glDevice_);
    ASSERT_NE(GetComputeCapabilities().hasComputePrograms, 0);
  }
  void UseNullDevice() {
    NullDeviceFillCaps();
    SetRenderDevice(&nullDevice_);
  }
  // A set with a runtime instance id, holding what the content tool built
  // from the fields, with its device objects made on the current device.
  ScriptObject* MakeSet(const std::string& fields) {
    test::ProgramSetPtr read = test::ReadProgramSet(test::BuildProgramSetFile(fields));
    EXPECT_NE(read, nullptr);
    // Kept in the fixture at once, so TearDown frees the set even when this method returns null
    // early.
    set_ = ProduceObjectOfClass<ShaderProgramSet>();
    if (read == nullptr || set_ == nullptr) return nullptr;
    set_->SetName(read->GetName());
    // The contents are moved out of the set that was read, which is discarded on return. They have
    // to be in place before CreateDeviceObjects, which works from them.
    set_->EditKernels() = std::move(read->EditKernels());
    set_->EditConstantBuffers() = std::move(read->EditConstantBuffers());
    set_->CreateDeviceObjects();
    return GetOrCreateScriptObject(set_);
  }
  static std::string Check(const char* name, std::vector<void*> arguments) {
    return TextOf(CallTestStatic("ComputeProgramBindingTests", name, std::move(arguments)));
  }
  // Joins the report texts for failure messages, so that a wrong count also shows what was
  // reported.
  static std::string AllReports() {
    std::string all;
    for (const auto& report : ScriptTestRuntime::Reports()) all += report.text + "\n";
    return all;
  }

  ShaderProgramSet* set_ = nullptr;
  RenderDevice* glDevice_ = nullptr;
  NullRenderDevice nullDevice_;
  RenderDevice* previous_ = nullptr;
  const GlWindowContextService* savedContextService_ = nullptr;
};

TEST_F(ComputeProgramBinding, ABehaviourRunsAKernelAndReadsTheExpectedNumbersBack) {
  UseOpenGL();
  ScriptObject* set = MakeSet(CombineFields());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(Check("Behaviour", {set}), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u) << AllReports();
}

TEST_F(ComputeProgramBinding, OnTheNullDeviceEachDispatchIsReportedOnce) {
  UseNullDevice();
  ScriptObject* set = MakeSet(CombineFields());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(Check("WithoutCompute", {set}), "ok");
  // Three reports with this text and three in total: the script's dispatches gave one each, and
  // nothing else was reported.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(compute_names::kNoComputeSupport).size(), 3u) << AllReports();
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 3u) << AllReports();
}

TEST_F(ComputeProgramBinding, ASetWithoutKernelsFindsNone) {
  UseNullDevice();
  // Set after UseNullDevice, which fills the capabilities itself. With compute support claimed,
  // the script meets a set without kernels rather than a device without compute.
  GetComputeCapabilities().hasComputePrograms = 1;
  ScriptObject* set = MakeSet(R"({"name": "Empty"})");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(Check("WithoutKernels", {set}), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u) << AllReports();
  // The capabilities are global, so the claim is taken back before another test reads them.
  GetComputeCapabilities() = ComputeCapabilities();
}

std::string CaseName(const char* text) {
  std::string name;
  for (const char* c = text; *c != 0; ++c) {
    // gtest allows no spaces in case names, so "null buffer" becomes "nullbuffer"; the cases must
    // still differ afterwards. The cast is needed because isalnum is undefined for negative char
    // values.
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

class RaisingComputeProgram : public ComputeProgramBinding, public ::testing::WithParamInterface<const char*> {};

TEST_P(RaisingComputeProgram, RaisesAndRunsNothing) {
  UseNullDevice();
  ScriptObject* set = MakeSet(CombineFields());
  ASSERT_NE(set, nullptr);
  // Only this case is prepared here: the native set goes while its script object stays. Clearing
  // set_ keeps TearDown from destroying it a second time. The script prepares the other cases from
  // the name it is given.
  if (std::string(GetParam()) == "destroyed program") {
    DestroyObjectAndFree(set_);
    set_ = nullptr;
  }
  EXPECT_EQ(Check("Raising", {set, NewScriptStringFromUtf8(GetParam())}), "ok");
  // On the null device a dispatch leaves a report, so none at all shows that the call raised
  // before dispatching.
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u) << AllReports();
}

INSTANTIATE_TEST_SUITE_P(Cases, RaisingComputeProgram,
                         ::testing::Values("null program", "destroyed program", "null buffer", "released buffer",
                                           "null texture"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return CaseName(info.param); });

// The shell hook is a plain function pointer that carries no state, so what it records lives in
// statics the test can reach.
std::vector<std::string>& OpenedVerbs() {
  static std::vector<std::string> verbs;
  return verbs;
}
std::string& OpenedPath() {
  static std::string path;
  return path;
}

// Refuses the first verb, as a desktop without an editor for the file does.
intptr_t RecordOpen(const char* path, const char* verb) {
  OpenedPath() = path;
  OpenedVerbs().push_back(verb);
  // The verb is already recorded, so the first call sees a size of 1 and answers 2, which the
  // caller takes as a refusal; the next answers 42, which it accepts.
  return OpenedVerbs().size() == 1 ? 2 : 42;
}

TEST_F(ComputeProgramBinding, TheLogFileOpensThroughTheShellWithTheSecondVerbWhenTheFirstIsRefused) {
  const LabeledString previousPath = GetLogFilePath();
  // Only the path is handed on: nothing is written there.
  const std::string logPath = SetLogFilePath(LabeledString("/tmp/orrery-compute-binding-test.log")).CStr();
  SetShellOpenFunction(&RecordOpen);
  EXPECT_EQ(Check("OpenLog", {}), "ok");
  // The hook and the log path are process-wide, so both are put back before the results are
  // checked.
  SetShellOpenFunction(nullptr);
  SetLogFilePath(previousPath);
  // The whole list is compared, so the order counts and a third attempt would fail as well.
  EXPECT_EQ(OpenedVerbs(), (std::vector<std::string>{kShellFirstVerb, kShellSecondVerb}));
  EXPECT_EQ(OpenedPath(), logPath);
}

}  // namespace
}  // namespace orrery::compute_program_binding_runtime_tests
