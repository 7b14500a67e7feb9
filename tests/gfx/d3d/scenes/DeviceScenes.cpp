#include "DeviceScenes.h"

#include <cstdio>
#include <cstdlib>

#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery::test {

namespace {

const float kClearSceneColour[4] = {0.2f, 0.4f, 0.8f, 1.0f};

void DrawClearScene(RenderDevice& device) {
  device.BeginFrame();
  device.Clear(kClearColor | kClearDepth, kClearSceneColour, 1.0f, 0);
  device.EndFrame();
}

// The picture file: a line "scene <width> <height>", then the bytes.
constexpr const char* kPictureHeader = "scene %d %d\n";
// Larger pictures than this are refused (the scenes are small).
constexpr int32_t kLargestPictureSide = 4096;

}  // namespace

const std::vector<DeviceScene>& DeviceScenes() {
  static const std::vector<DeviceScene> scenes = {{"clear", &DrawClearScene, 0, 0}};
  return scenes;
}

const DeviceScene* FindDeviceScene(const std::string& name) {
  for (const DeviceScene& scene : DeviceScenes()) {
    if (name == scene.name) return &scene;
  }
  return nullptr;
}

bool WriteScenePicture(const std::string& path, const ScenePicture& picture) {
  if (picture.rgba.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4) return false;
  const std::string partial = path + ".partial";
  FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fprintf(file, kPictureHeader, picture.width, picture.height) > 0 &&
                 std::fwrite(picture.rgba.data(), 1, picture.rgba.size(), file) == picture.rgba.size();
  written = std::fclose(file) == 0 && written;
  return written && std::rename(partial.c_str(), path.c_str()) == 0;
}

bool ReadScenePicture(const std::string& path, ScenePicture& picture) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  int width = 0, height = 0;
  bool read = std::fscanf(file, "scene %d %d", &width, &height) == 2 && std::fgetc(file) == '\n' && width > 0 &&
              height > 0 && width <= kLargestPictureSide && height <= kLargestPictureSide;
  if (read) {
    picture.width = width;
    picture.height = height;
    picture.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    read = std::fread(picture.rgba.data(), 1, picture.rgba.size(), file) == picture.rgba.size();
  }
  std::fclose(file);
  return read;
}

int32_t CountDifferingPixels(const ScenePicture& a, const ScenePicture& b, int32_t tolerance, int32_t edge) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return -1;
  int32_t differing = 0;
  for (int32_t y = edge; y < a.height - edge; ++y) {
    for (int32_t x = edge; x < a.width - edge; ++x) {
      const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x)) * 4;
      bool differs = false;
      for (int c = 0; c < 4; ++c) differs = differs || std::abs(int{a.rgba[at + c]} - int{b.rgba[at + c]}) > tolerance;
      differing += differs ? 1 : 0;
    }
  }
  return differing;
}

}  // namespace orrery::test
