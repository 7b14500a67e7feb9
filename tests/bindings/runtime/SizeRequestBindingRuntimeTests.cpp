// Sizes, counts and capacities scripts pass
// (tests/script/managed/SizeRequestBindingTests.cs): int.MaxValue, negative
// and just-over-limit values never size anything. A count past its limit
// raises the argument exception, a constructor that refuses its sizes the
// engine's exception (and leaves no object behind), a setter of a module
// that reports misuse reports it; the script goes on in every case.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/math/Rect.h"
#include "core/objects/InstanceIdTable.h"
#include "render/camera/CameraRegistry.h"
#include "script/ScriptStrings.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "texture/DisplayManager.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/VolumeTexture.h"

namespace orrery::size_request_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

// `kind` is handed to the managed RequestOutcome as it stands and also gives the test its name;
// `outcome` is the exact text that must come back: the exception's name, "taken" or "quiet".
struct SizeCase {
  const char* kind;
  const char* outcome;
};

class SizeRequests : public ::testing::TestWithParam<SizeCase> {
 protected:
  // Clearing the reports first keeps those of earlier cases out of the count that a "quiet" case
  // checks.
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    GetCameraRegistry().SetScreenRect(Rect(0, 0, 320, 200));
    CreateDisplayManager();
  }
};

// With no list to fill, only the returned counts are used. The sum is compared before and after a
// request, never with a fixed number, so textures left by earlier cases cancel out.
int32_t TextureCount() {
  return FindObjectsOfClass(ImageTexture::kClassId, nullptr, false) +
         FindObjectsOfClass(RenderTargetTexture::kClassId, nullptr, false) +
         FindObjectsOfClass(VolumeTexture::kClassId, nullptr, false);
}

// The returned text is checked for each row, and two outcomes add a check of their own: a refused
// construction must leave the texture count as it was, and a quiet misuse must be reported.
// "ArgumentException" and "taken" rows rest on the text alone.
TEST_P(SizeRequests, AreBoundedAndTheScriptGoesOn) {
  const int32_t texturesBefore = TextureCount();
  EXPECT_EQ(TextOf(CallTestStatic("SizeRequestBindingTests", "RequestOutcome", {NewScriptStringOrEmpty(GetParam().kind)})),
            GetParam().outcome);
  // Both sides are C strings, so one is made a std::string to compare the characters and not the
  // pointers.
  if (std::string(GetParam().outcome) == "EngineException") {
    // A refused construction made nothing.
    EXPECT_EQ(TextureCount(), texturesBefore);
  }
  // Quiet means that no exception reached the script, so the single report is the only sign of the
  // misuse; a second one fails the case too.
  if (std::string(GetParam().outcome) == "quiet") {
    EXPECT_EQ(ScriptTestRuntime::Reports().size(), 1u);
  }
}

// Rows "at the limit" and "just over" hold a bound from both sides, so moving a limit in the
// engine breaks one of them. A new kind must be known to the managed method and must stay unique
// once CaseName has dropped its spaces and hyphens, since GoogleTest refuses duplicate names.
const SizeCase kSizeCases[] = {
    {"sub-mesh count largest", "ArgumentException"},
    {"sub-mesh count just over", "ArgumentException"},
    {"sub-mesh count at the limit", "taken"},
    {"sub-mesh count negative", "quiet"},
    {"point count largest", "ArgumentException"},
    {"point count just over", "ArgumentException"},
    {"point count negative", "ArgumentException"},
    {"procedural vertices largest", "ArgumentException"},
    {"procedural vertices just over", "ArgumentException"},
    {"procedural instances largest", "ArgumentException"},
    {"procedural instances just over", "ArgumentException"},
    {"procedural vertices negative", "ArgumentException"},
    {"procedural total just over", "ArgumentException"},
    {"buffer count largest", "ArgumentException"},
    {"buffer count negative", "ArgumentException"},
    {"image texture zero", "EngineException"},
    {"image texture largest", "EngineException"},
    {"image texture negative", "EngineException"},
    {"image texture just over", "EngineException"},
    {"render texture zero", "EngineException"},
    {"render texture largest", "EngineException"},
    {"render texture just over", "EngineException"},
    {"render texture width set largest", "ArgumentException"},
    {"render texture height set zero", "ArgumentException"},
    {"render texture volume depth zero", "ArgumentException"},
    {"temporary render texture largest", "ArgumentException"},
    {"image texture resize largest", "ArgumentException"},
    {"image texture resize with format negative", "ArgumentException"},
    {"render texture volume every size largest", "ArgumentException"},
    {"render texture volume slices just over", "ArgumentException"},
    {"render texture volume slices at the limit", "taken"},
    {"render texture volume width largest", "ArgumentException"},
    {"render texture volume height just over", "ArgumentException"},
    {"render texture largest made a volume", "ArgumentException"},
    {"render texture largest made a cube", "ArgumentException"},
    {"atlas size largest", "ArgumentException"},
    {"atlas size just over", "ArgumentException"},
    {"atlas size of 16384", "ArgumentException"},
    {"atlas size at the limit", "taken"},
    {"value block floats at the limit", "taken"},
    {"value block floats just over", "ArgumentException"},
    {"value block matrix just over", "ArgumentException"},
    {"cube texture zero", "EngineException"},
    {"cube texture largest", "EngineException"},
    {"cube texture negative", "EngineException"},
    {"volume texture every side largest", "EngineException"},
    {"volume texture just over", "EngineException"},
    {"volume texture side largest", "EngineException"},
    {"volume texture at the limit", "taken"},
};

// GoogleTest takes only letters, digits and underscores in a case name, so spaces and hyphens are
// dropped and the next character is raised: "sub-mesh count just over" becomes
// "SubMeshCountJustOver". Other punctuation in a kind would pass through and make the name
// invalid.
std::string CaseName(const ::testing::TestParamInfo<SizeCase>& info) {
  std::string name;
  bool upper = true;
  for (const char* c = info.param.kind; *c != '\0'; ++c) {
    if (*c == ' ' || *c == '-') {
      upper = true;
      continue;
    }
    // toupper is undefined for negative values, which a plain char can hold, hence the cast;
    // digits come back unchanged.
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Requests, SizeRequests, ::testing::ValuesIn(kSizeCases), CaseName);

}  // namespace
}  // namespace orrery::size_request_binding_runtime_tests
