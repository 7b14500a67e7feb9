// Draws one scene of the Direct3D pixel tests on the desktop OpenGL device
// (Mesa, SDL's offscreen driver) into a render texture of the given size and
// writes its picture, rows top first:
//   orrery_device_scene_painter <scene> <width> <height> <picture file>
// The scene "contentFrame" is the frame of content (frame/ContentFrame.h),
// made with the content tool's object model and drawn by its camera into a
// target texture through the render loop; "programFrame" is its kind drawn
// by programs alone.
// Exit status 0 when the picture was written.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ContentFrame.h"
#include "DeviceScenes.h"
#include "content/ContentToolStartup.h"
#include "app/display/OpenGLDeviceServices.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/RenderTargetTexture.h"

using namespace orrery;
using namespace orrery::test;

namespace {

constexpr int32_t kLargestSide = 4096;

constexpr const char* kContentFrameName = "contentFrame";
constexpr const char* kProgramFrameName = "programFrame";

// Rows from the bottom up (as OpenGL reads them) into a picture.
ScenePicture FromBottomFirst(const std::vector<uint8_t>& bottomFirst, int32_t width, int32_t height) {
  ScenePicture picture;
  picture.width = width;
  picture.height = height;
  picture.rgba.resize(bottomFirst.size());
  const size_t row = static_cast<size_t>(width) * 4;
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(&picture.rgba[static_cast<size_t>(y) * row], &bottomFirst[static_cast<size_t>(height - 1 - y) * row],
                row);
  return picture;
}

bool PaintContentFrame(OpenGLRenderDevice& device, int32_t width, int32_t height, const char* path,
                       ContentFrameKind kind) {
  EnsureContentObjectModel();
  InstallContentFrameServices();
  bool written = false;
  {
    ContentFrame frame;
    if (frame.Build(width, height, true, kind)) {
      frame.Render();
      std::vector<uint8_t> bottomFirst(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
      RenderTargetTexture::SetActive(frame.Target(), 0, -1, 0);
      written = device.CopyPixelsToImage(0, 0, width, height, reinterpret_cast<ImageReference*>(bottomFirst.data())) &&
                WriteScenePicture(path, FromBottomFirst(bottomFirst, width, height));
    }
  }
  if (!written) std::fprintf(stderr, "the frame of content could not be drawn or written to %s\n", path);
  return written;
}

int32_t ParseSide(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= 1 && value <= kLargestSide ? static_cast<int32_t>(value) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <scene> <width> <height> <picture file>\n", argv[0]);
    return 2;
  }
  const bool programFrame = std::strcmp(argv[1], kProgramFrameName) == 0;
  const bool contentFrame = programFrame || std::strcmp(argv[1], kContentFrameName) == 0;
  const DeviceScene* scene = contentFrame ? nullptr : FindDeviceScene(argv[1]);
  const int32_t width = ParseSide(argv[2]);
  const int32_t height = ParseSide(argv[3]);
  if ((scene == nullptr && !contentFrame) || width == 0 || height == 0) {
    std::fprintf(stderr, "no scene %s, or a size outside 1..%d\n", argv[1], kLargestSide);
    return 2;
  }
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  InstallOpenGLDeviceServices();
  auto* device = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
  if (device == nullptr) {
    std::fprintf(stderr, "no desktop OpenGL device\n");
    return 1;
  }
  SetRenderDevice(device);
  if (contentFrame) {
    const bool written = PaintContentFrame(*device, width, height, argv[4],
                                           programFrame ? ContentFrameKind::kProgramsOnly : ContentFrameKind::kMixed);
    SetRenderDevice(nullptr);
    device->Destroy(true);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return written ? 0 : 1;
  }
  int32_t colourTexture = 0, unused = 0;
  device->CreateTextureId(&colourTexture);
  device->CreateTextureId(&unused);
  TargetSurfaceHandle colour = nullptr, depth = nullptr;
  bool drawn = device->CreateColorTargetSurface(&colour, colourTexture, width, height, 1, 0, 2, 0) != nullptr &&
               device->CreateDepthTargetSurface(&depth, 0, width, height, 2, 0) != nullptr;
  ScenePicture picture;
  if (drawn) {
    device->BindTargetSurfacesSimple(1, &colour, depth, 0);
    device->SetViewport(0, 0, width, height);
    scene->draw(*device);
    std::vector<uint8_t> bottomFirst(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    drawn = device->ReadPixelsRgba(0, 0, width, height, bottomFirst.data());
    // OpenGL reads rows from the bottom up.
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(bottomFirst.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(&picture.rgba[static_cast<size_t>(y) * row], &bottomFirst[static_cast<size_t>(height - 1 - y) * row],
                  row);
    device->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  }
  device->DestroyTargetSurface(&colour);
  device->DestroyTargetSurface(&depth);
  SetRenderDevice(nullptr);
  device->Destroy(true);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (!drawn || !WriteScenePicture(argv[4], picture)) {
    std::fprintf(stderr, "the scene %s could not be drawn or written to %s\n", argv[1], argv[4]);
    return 1;
  }
  return 0;
}
