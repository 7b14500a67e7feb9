/*
 * Runs the OpenGL context handling against SDL's video side, normally with the offscreen driver.
 * The order matters throughout: the video subsystem comes first, then the hidden window with its
 * context, and only then a window context, which shares its objects with the hidden one. The
 * contexts are kept in a common record list, and releasing the window context makes the hidden one
 * current again. The fixture sets the hooks up before each test and drops the hidden window and
 * the hooks after it.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>

#include "app/platform/FatalErrorDialog.h"
#include "app/platform/GLContextWindow.h"
#include "app/platform/VideoSubsystem.h"

namespace gl_context_window_tests {

using namespace orrery;

namespace {

// Counts the calls of the contextChanged hook. It lives outside the fixture so that a lambda
// without captures can reach it, and SetUp sets it back to 0 for each test.
int32_t gContextChanges = 0;

class GLContextWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ASSERT_TRUE(EnsureVideoSubsystem());
    gContextChanges = 0;
    GLDeviceHooks hooks;
    hooks.contextChanged = [](GLContextRecord*) { ++gContextChanges; };
    SetGLDeviceHooks(hooks);
    ClearLoaderErrors();
  }
  void TearDown() override {
    // Also runs after tests that never made the hidden window.
    DestroyHiddenGLWindow();
    SetGLDeviceHooks(GLDeviceHooks());
  }
};

TEST_F(GLContextWindowTest, MakesTheHiddenContextAndASharedWindowContext) {
  ASSERT_TRUE(CreateHiddenGLWindow()) << GetLoaderErrors().CStr();
  GLContextRecord* hidden = GetHiddenGLContext();
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(GetGLContextRecords().size(), 1u);

  // SDL reads the OpenGL attributes when it creates a window, so they must be set before
  // SDL_CreateWindow.
  ApplyPixelFormatAttributes(true, false, 0);
  SDL_Window* window = SDL_CreateWindow("gl", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr);
  // Starts at -1, so the 0 expected below must have been written by the call.
  int32_t samples = -1;
  GLContextRecord* record = CreateWindowGLContext(window, 64, 64, 0, samples);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(samples, 0);
  EXPECT_EQ(GetCurrentWindowGLContext(), record);
  EXPECT_EQ(GetGLContextRecords().size(), 2u);
  EXPECT_EQ(SDL_GL_GetCurrentContext(), record->context);
  // One report in all, although two contexts have been made by now.
  EXPECT_EQ(gContextChanges, 1);
  EXPECT_TRUE(HasPixelFormat(window));

  // An object made in the window context is seen from the hidden one.
  using GenBuffers = void (*)(int, unsigned*);
  using IsBuffer = unsigned char (*)(unsigned);
  using BindBuffer = void (*)(unsigned, unsigned);
  // The entry points are looked up at run time while the window context is current, so the test
  // needs no OpenGL header or direct link.
  auto genBuffers = reinterpret_cast<GenBuffers>(SDL_GL_GetProcAddress("glGenBuffers"));
  auto bindBuffer = reinterpret_cast<BindBuffer>(SDL_GL_GetProcAddress("glBindBuffer"));
  auto isBuffer = reinterpret_cast<IsBuffer>(SDL_GL_GetProcAddress("glIsBuffer"));
  ASSERT_TRUE(genBuffers != nullptr && bindBuffer != nullptr && isBuffer != nullptr);
  unsigned buffer = 0;
  genBuffers(1, &buffer);
  bindBuffer(0x8892, buffer);  // an array buffer: the name becomes an object
  // From here the hidden context answers. It knows the buffer name only if the two contexts share
  // their objects.
  ASSERT_TRUE(MakeHiddenGLContextCurrent());
  EXPECT_EQ(isBuffer(buffer), 1);

  // Dropping the window context leaves the hidden one current.
  ReleaseWindowGLContext();
  EXPECT_EQ(GetCurrentWindowGLContext(), hidden);
  EXPECT_EQ(GetGLContextRecords().size(), 1u);
  EXPECT_EQ(SDL_GL_GetCurrentContext(), hidden->context);
  // The window goes last, after the context that drew on it has been released.
  SDL_DestroyWindow(window);
}

// A window takes its pixel format once. The second call asks for 8 samples instead of 4 and still
// reports success, with the sample count unchanged at 0.
TEST_F(GLContextWindowTest, ASecondPixelFormatSetupOfAWindowSucceedsAtOnce) {
  SDL_Window* window = SDL_CreateWindow("gl", 0, 0, 32, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr);
  int32_t chosen = -1;
  EXPECT_TRUE(SetupPixelFormat(window, 32, 32, true, true, 4, chosen));
  EXPECT_EQ(chosen, 0);  // the plain choice asks for no multisampling
  EXPECT_TRUE(SetupPixelFormat(window, 32, 32, true, false, 8, chosen));
  EXPECT_EQ(chosen, 0);  // already set up: nothing changes
  SDL_DestroyWindow(window);
}

// The fixture does not make the hidden window, so there is no context to share with here. The
// sample count is still set to 0 when the creation fails, and a null window fails in the same way.
TEST_F(GLContextWindowTest, AWindowContextNeedsTheHiddenContext) {
  SDL_Window* window = SDL_CreateWindow("gl", 0, 0, 32, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr);
  int32_t samples = -1;
  EXPECT_EQ(CreateWindowGLContext(window, 32, 32, 0, samples), nullptr);
  EXPECT_EQ(CreateWindowGLContext(nullptr, 32, 32, 0, samples), nullptr);
  EXPECT_EQ(samples, 0);
  EXPECT_FALSE(MakeHiddenGLContextCurrent());
  SDL_DestroyWindow(window);
}

// Each row is tried by its first name and then by its alternate. The result counts the rows that
// were found, here 2 of 3, and a row without a match leaves null in its table slot.
TEST_F(GLContextWindowTest, ResolvesEntryPointsByNameOrAlternateName) {
  ASSERT_TRUE(CreateHiddenGLWindow());
  GLEntryPointName names[] = {
      {"glGenFramebuffers", nullptr},
      // The driver hands out stubs for any name that begins with "gl".
      {"noSuchEntryPoint", "glGenFramebuffers"},
      {"noSuchEntryPoint", nullptr},
  };
  void* table[3] = {};
  EXPECT_EQ(ResolveGLExtensionEntries(names, 3, table), 2);
  EXPECT_NE(table[0], nullptr);
  EXPECT_NE(table[1], nullptr);
  EXPECT_EQ(table[2], nullptr);
}

}  // namespace

}  // namespace gl_context_window_tests
