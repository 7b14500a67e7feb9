// The EGL set-up of the fixed-function OpenGL ES device, recorded through
// the entry-point table: what it asks for, re-opening, closing, and every
// failure ending device creation with one report naming the step.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/gl/gles/EglWindowContext.h"
#include "gfx/gl/gles/GlesCalls.h"
#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "gfx/gl/gles/GlesRecordingTable.h"
#include "gfx/gl/gles/GlesTestSupport.h"

namespace orrery::egl_window_context_test {
namespace {

using Calls = std::vector<std::string>;

// Runs device creation against recorded EGL and GL entry points and an offscreen 96 by 64 window,
// then compares the recorded calls and the captured reports. The members are built in this order
// and destroyed in reverse, so the table outlives both the window and the capture. A failure is
// provoked by writing a step number into the recording or by clearing a slot before the device is
// created.
class EglSetup : public ::testing::Test {
 protected:
  GlesRecordingTable table;
  OffscreenWindowService window{96, 64};
  ReportAndLineCapture capture;
  GlesRecording& rec() { return table.recording(); }
  // Take empties the record, so a second call sees only what happened since the first. The GL
  // calls it removes are dropped as well. Searching backwards from position 0 can match only at
  // the start, which makes this a prefix test.
  Calls EglCalls() {
    Calls result;
    for (const std::string& call : rec().Take()) {
      if (call.rfind("egl", 0) == 0) result.push_back(call);
    }
    return result;
  }
};

TEST_F(EglSetup, AsksForAnOpenGlEs1ContextOnASurfacelessPbufferOfTheWindowSize) {
  RenderDevice* device = CreateGlesFixedRenderDevice();
  ASSERT_NE(device, nullptr);
  // The whole list is compared, so an extra, missing or reordered EGL call fails the test. The 96
  // and 64 come from the fixture's window.
  EXPECT_EQ(EglCalls(), (Calls{GlesCall("eglGetPlatformDisplay", {EGL_PLATFORM_SURFACELESS_MESA}),
                               GlesCall("eglInitialize"), GlesCall("eglChooseConfig", {EGL_OPENGL_ES_BIT}),
                               GlesCall("eglCreatePbufferSurface", {96, 64}), GlesCall("eglBindAPI", {EGL_OPENGL_ES_API}),
                               GlesCall("eglCreateContext", {1}), GlesCall("eglMakeCurrent", {1, 1})}));
  device->Destroy(true);
  // The context is released from the thread first: EGL only marks a context for deletion while it
  // is still current. The display goes last because the surface and the context belong to it.
  EXPECT_EQ(EglCalls(), (Calls{GlesCall("eglMakeCurrent", {0, 0}), GlesCall("eglDestroyContext"),
                               GlesCall("eglDestroySurface"), GlesCall("eglTerminate")}));
  EXPECT_EQ(GetGlesFixedWindowContext().Display(), nullptr);
}

TEST_F(EglSetup, OnAWindowSystemAsksForAWindowSurfaceOnTheWindowsHandle) {
  // Set before the device is created, since the platform is chosen while the display is being
  // opened.
  OffscreenWindowService::SetWindowSystem(EGL_PLATFORM_X11_KHR);
  RenderDevice* device = CreateGlesFixedRenderDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(EglCalls(), (Calls{GlesCall("eglGetPlatformDisplay", {EGL_PLATFORM_X11_KHR}), GlesCall("eglInitialize"),
                               GlesCall("eglChooseConfig", {EGL_OPENGL_ES_BIT}), GlesCall("eglCreateWindowSurface"),
                               GlesCall("eglBindAPI", {EGL_OPENGL_ES_API}), GlesCall("eglCreateContext", {1}),
                               GlesCall("eglMakeCurrent", {1, 1})}));
  EXPECT_FALSE(GetGlesFixedWindowContext().IsSurfaceless());
  EXPECT_EQ(capture.LinesWith("window surface"), 1);
  device->Destroy(true);
}

TEST_F(EglSetup, OpeningTwiceClosesTheFirstContextFirst) {
  EglWindowContext context;
  // The address of this int serves as the window handle; the recorded entry points stand where a
  // real EGL would use it.
  int pretend = 0;
  ASSERT_TRUE(context.Open(&pretend));
  rec().Take();
  ASSERT_TRUE(context.Open(&pretend));
  const Calls calls = EglCalls();
  // Stops the test before the iterator below could run past the end. The five calls are four for
  // closing the first context and one that begins the second opening.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 5),
            (Calls{GlesCall("eglMakeCurrent", {0, 0}), GlesCall("eglDestroyContext"), GlesCall("eglDestroySurface"),
                   GlesCall("eglTerminate"), GlesCall("eglGetPlatformDisplay", {EGL_PLATFORM_SURFACELESS_MESA})}));
  context.Close();
}

TEST_F(EglSetup, CloseWithNothingOpenOnlyClearsTheRecord) {
  EglWindowContext context;
  context.Close();
  // With no display held there is nothing to release, so not even eglTerminate is expected.
  EXPECT_EQ(EglCalls(), Calls{});
  EXPECT_EQ(context.Display(), nullptr);
  EXPECT_EQ(context.Surface(), nullptr);
}

TEST_F(EglSetup, DisplayThatCannotBeInitialisedStaysUntilTheNextClose) {
  // Step 2 is eglInitialize. Open called directly leaves the display in the record after this
  // failure, and the next Close terminates it. A failed device creation differs: the cases below
  // expect the display to be null again.
  rec().failEglStep = 2;
  EglWindowContext context;
  int pretend = 0;
  EXPECT_FALSE(context.Open(&pretend));
  EXPECT_NE(context.Display(), nullptr);
  EXPECT_EQ(capture.LinesWith(kEglInitializeFailed), 1);
  rec().Take();
  context.Close();
  EXPECT_EQ(EglCalls().back(), GlesCall("eglTerminate"));
}

// The step goes into failEglStep, numbered 1 to 6 in the order of the calls; eglBindAPI, between
// surface and context, has no case. The text must occur in the report, and closingBefore is the
// flag's value before creation.
struct FailureCase {
  const char* name;
  int32_t step;
  const char* text;
  uint8_t closingBefore;
};
// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const FailureCase& value, std::ostream* out) { *out << value.name; }

class EglSetupFailure : public EglSetup, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EglSetupFailure, FailsCreationWithOneReportNamingTheStep) {
  rec().failEglStep = GetParam().step;
  // Creation raises this flag itself for a while, so a failure has to put back the earlier value
  // and not simply zero. ContextWhileClosing starts at 1 to tell the two apart.
  OffscreenWindowService::closingFlag = GetParam().closingBefore;
  EXPECT_EQ(CreateGlesFixedRenderDevice(), nullptr);
  ASSERT_EQ(capture.Reports().size(), 1u);
  EXPECT_NE(capture.Reports()[0].find(GetParam().text), std::string::npos) << capture.Reports()[0];
  // The closing flag is back as it was, and nothing half-made stays.
  EXPECT_EQ(OffscreenWindowService::closingFlag, GetParam().closingBefore);
  EXPECT_EQ(GetGlesFixedWindowContext().Display(), nullptr);
  EXPECT_EQ(GetGlesFixedWindowContext().Context(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Steps, EglSetupFailure,
                         ::testing::Values(FailureCase{"Display", 1, kEglDisplayFailed, 0},
                                           FailureCase{"Initialize", 2, kEglInitializeFailed, 0},
                                           FailureCase{"ChooseConfig", 3, kEglConfigFailed, 0},
                                           FailureCase{"Surface", 4, kEglSurfaceFailed, 0},
                                           FailureCase{"Context", 5, kEglContextFailed, 0},
                                           FailureCase{"MakeCurrent", 6, kEglMakeCurrentFailed, 0},
                                           FailureCase{"ContextWhileClosing", 5, kEglContextFailed, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EglSetup, NoWindowFailsCreationWithOneReport) {
  // Built after the fixture's window and without a window of its own, so creation has no handle to
  // work with and must stop before it asks for a display.
  OffscreenWindowService none(96, 64, false);
  EXPECT_EQ(CreateGlesFixedRenderDevice(), nullptr);
  EXPECT_EQ(capture.Reports().size(), 1u);
  EXPECT_EQ(capture.ReportsWith(kEglNoWindow), 1);
  EXPECT_EQ(EglCalls(), Calls{});
}

TEST_F(EglSetup, ClosingFlagIsRaisedWhileTheSurfaceAndContextAreMade) {
  // Read back by the recording's context creation.
  static uint8_t seen = 0;
  // A static keeps its value when the test is repeated in one process, so it is cleared each time.
  seen = 0;
  // The unary plus turns the lambda into a plain function pointer, which the slot needs. That
  // works only without captures, hence the static above. The parameters must match
  // eglCreateContext, as the device calls through this address.
  gGlEntryPointTable.slots[kGles_eglCreateContext] = reinterpret_cast<void*>(
      +[](EGLDisplay, EGLConfig, EGLContext, const EGLint*) -> EGLContext {
        seen = OffscreenWindowService::closingFlag;
        // A value other than null, because null is EGL_NO_CONTEXT and would count as a failure.
        return reinterpret_cast<EGLContext>(0x40);
      });
  RenderDevice* device = CreateGlesFixedRenderDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(OffscreenWindowService::closingFlag, 0);
  device->Destroy(true);
}

struct MissingCase {
  const char* name;
  int32_t slot;
};
void PrintTo(const MissingCase& value, std::ostream* out) { *out << value.name; }

class MissingEntryPoint : public EglSetup, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingEntryPoint, FailsCreationWithAReportNamingIt) {
  // The slot is emptied before creation, which must check the table before making its first call.
  table.Clear(GetParam().slot);
  EXPECT_EQ(CreateGlesFixedRenderDevice(), nullptr);
  ASSERT_EQ(capture.Reports().size(), 1u);
  EXPECT_NE(capture.Reports()[0].find(GetGlesEntryName(GetParam().slot)), std::string::npos);
  // Nothing was called, EGL included.
  EXPECT_EQ(rec().Take(), Calls{});
}

// The slots come from different parts of the table, fixed-function GL, the OES framebuffer
// extension and EGL, so a check that skipped one of these would show.
INSTANTIATE_TEST_SUITE_P(Slots, MissingEntryPoint,
                         ::testing::Values(MissingCase{"AlphaFunc", kGles_glAlphaFunc},
                                           MissingCase{"FramebufferObjects", kGles_glBindFramebufferOES},
                                           MissingCase{"MakeCurrent", kGles_eglMakeCurrent},
                                           MissingCase{"TexCoordPointer", kGles_glTexCoordPointer}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::egl_window_context_test
