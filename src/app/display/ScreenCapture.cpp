/*
 * Takes pictures of the screen and writes them as PNG files. A request only fills a single pending
 * slot; a later step reads the pixels on the calling thread and hands them to a writer thread for
 * conversion and encoding. With a multiplier of 2 or more the scene is rendered again in several
 * slightly shifted passes, whose pixels are interleaved into a larger picture. A capture named on
 * the command line goes through the same slot after a number of frames, and then closes the
 * player.
 */
#include "app/display/ScreenCapture.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/CommandLineOptions.h"
#include "app/FrameTickServices.h"
#include "app/platform/PlatformFiles.h"
#include "app/window/MainMessageLoop.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "core/text/FormatString.h"
#include "core/text/PathUtilities.h"
#include "core/threads/PlatformThread.h"
#include "objectstore/ObjectWorldHooks.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageBuffer.h"
#include "texture/ImageFileCodecs.h"
#include "texture/TextureBase.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"

namespace orrery {

namespace {

// The mip bias of a pass is lowered by log2(m) (c1 = ln 2, c2 = 0), and the
// passes sample at j/m - k of a pixel (k = one half).
constexpr float kMipBiasLogDivisor = 0.69314718f;
constexpr float kMipBiasOffset = 0.0f;
constexpr float kPassPixelCentre = 0.5f;
constexpr int32_t kCaptureAnisotropy = 16;

// One slot only: a request made before the last one was served replaces it.
struct PendingCapture {
  bool pending = false;
  std::string path;
  int32_t multiplier = 0;
  bool fromCommandLine = false;
};

// Everything the writer needs, held by value so that the slot can be reused at once. WriteCapture
// deletes it.
struct CaptureRequest {
  std::string path;
  ImageBuffer image;
  // Set by the writer: the command-line capture's run ends with it.
  std::atomic<bool>* failed = nullptr;
};

// The command-line capture could not be written: the run's exit code says so.
std::atomic<bool> gCommandLineCaptureFailed{false};

PendingCapture gPending;

// A single thread object made on first use and started again for each capture, so the previous run
// must be waited for before the next start.
PlatformThread& Writer() {
  static PlatformThread thread;
  return thread;
}

// Runs on the writer thread and owns the request. The picture is turned into RGB without alpha
// before it is encoded.
void* WriteCapture(void* data) {
  auto* request = static_cast<CaptureRequest*>(data);
  ImageBuffer& image = request->image;
  const bool converted = image.Reformat(image.width, image.height, kFormatRGB24, 0);
  // Cleared so that an error left by an earlier call is not given as the reason, and copied right
  // after the write, before the folder check can change it.
  errno = 0;
  if (!converted || !WriteImageToPngFile(image, request->path)) {
    const int error = errno;
    // Why, in the user's terms: most often a folder that is not there or
    // not writable.
    const LabeledString folder = PathGetDirectory(request->path);
    LabeledString reason;
    if (!converted) {
      reason = "the picture could not be converted";
    } else if (!folder.Empty() && !IsExistingDirectory(folder.View())) {
      reason = FormatString("the folder %s does not exist", folder.CStr());
    } else if (error != 0) {
      reason = std::strerror(error);
    } else {
      reason = "the picture could not be encoded";
    }
    ReportErrorString(FormatString(kScreenCaptureWriteFailedFormat, request->path.c_str(), reason.CStr()), 0,
                      __FILE__, __LINE__, kReportError);
    // Only command-line captures carry this pointer, so they alone set the exit state, and they
    // alone log a success below.
    if (request->failed != nullptr) request->failed->store(true);
  } else if (request->failed != nullptr) {
    LogPrintf(kCommandLineCaptureWrittenFormat, request->path.c_str());
  }
  delete request;
  return nullptr;
}

bool ReadBack(RenderDevice& device, int32_t x, int32_t y, ImageBuffer& image) {
  // The device reads into a packed block of RGBA bytes.
  return device.CopyPixelsToImage(x, y, image.width, image.height, reinterpret_cast<ImageReference*>(image.pixels));
}

// Cameras and textures are remembered by instance id, so one that goes away during the passes is
// skipped instead of being reached through a stale pointer.
struct SavedCamera {
  InstanceId camera;
  Rect viewport;
};

struct SavedTexture {
  InstanceId texture;
  float mipBias;
};

CameraComponent* ResolveCamera(InstanceId id) {
  ObjectRef reference(id);
  return reference.ResolveAs<CameraComponent>();
}

TextureBase* ResolveTexture(InstanceId id) {
  ObjectRef reference(id);
  return reference.ResolveAs<TextureBase>();
}

// Every camera builds its projection from its settings again, shifted for
// pass (column, row) of m.
void ShiftCameraProjections(const std::vector<SavedCamera>& cameras, int32_t m, int32_t column, int32_t row) {
  for (const SavedCamera& saved : cameras) {
    CameraComponent* camera = ResolveCamera(saved.camera);
    if (camera == nullptr) continue;
    // Starts from the camera's own settings each time; otherwise the shifts of successive passes
    // would add up.
    camera->UseImplicitProjection();
    const Rect pixels = camera->GetPixelViewportRect(false);
    // An empty viewport would make the divisions below divide by zero.
    if (!(pixels.width > 0.0f && pixels.height > 0.0f)) continue;
    const float fm = static_cast<float>(m);
    // The picture spans 2 units across the viewport, hence the half in the divisor. With m = 2 and
    // 100 pixels, column 0 gives (0 - 0.5) / 50 = -0.01, half a pixel, and column 1 gives 0.
    const float sx = (static_cast<float>(column) / fm - kPassPixelCentre) / (kPassPixelCentre * pixels.width);
    const float sy = (static_cast<float>(row) / fm - kPassPixelCentre) / (kPassPixelCentre * pixels.height);
    Matrix4x4 projection = camera->GetProjectionMatrix();
    if (camera->IsOrthographic()) {
      // An orthographic offset is added directly, while the perspective entries are multiplied by
      // a depth whose sign the divide turns round. The opposite signs thus move both kinds of
      // picture the same way.
      projection.m[12] -= sx;
      projection.m[13] -= sy;
    } else {
      projection.m[8] += sx;
      projection.m[9] += sy;
    }
    camera->SetProjectionMatrix(projection);
  }
}

// Renders m x m passes; 1920 x 1080 with m = 2 takes four and gives 3840 x 2160. Returns null if
// memory for the pictures is not available; otherwise the caller owns the result. Camera and
// texture changes are undone before returning.
ImageBuffer* CaptureInPasses(RenderDevice& device, int32_t x, int32_t y, int32_t width, int32_t height, int32_t m) {
  auto* result = new ImageBuffer;
  ImageBuffer tile;
  if (!result->Allocate(width * m, height * m, kFormatRGBA32) || !tile.Allocate(width, height, kFormatRGBA32)) {
    delete result;
    return nullptr;
  }
  CameraRegistry& registry = GetCameraRegistry();
  std::vector<CameraComponent*> live(256);
  live.resize(static_cast<size_t>(registry.GetScreenCameras(live.data(), static_cast<int32_t>(live.size()))));
  std::vector<SavedCamera> cameras;
  for (CameraComponent* camera : live) cameras.push_back({camera->GetInstanceId(), camera->GetViewportRect()});

  int32_t anisoMinimum = 0;
  int32_t anisoMaximum = 0;
  GetAnisotropyLimits(&anisoMinimum, &anisoMaximum);
  SetAnisotropyLimits(kCaptureAnisotropy, kCaptureAnisotropy);
  std::vector<ObjectBase*> objects;
  FindObjectsOfClass(TextureBase::kClassId, &objects, false);
  std::vector<SavedTexture> textures;
  // The larger picture has m times the pixels per side, so finer mip levels are wanted: m = 2
  // lowers the bias by 1, m = 4 by 2.
  const float delta = -(std::log(static_cast<float>(m)) / kMipBiasLogDivisor) - kMipBiasOffset;
  for (ObjectBase* object : objects) {
    TextureBase* texture = ObjectCast<TextureBase>(object);
    if (texture == nullptr) continue;
    const float bias = texture->GetSamplingSettings().mipMapBias;
    textures.push_back({texture->GetInstanceId(), bias});
    if (texture->HasMipMaps()) texture->SetMipMapBias(bias + delta);
    // Applied to textures without mip maps as well, since the anisotropy limits have changed for
    // them too.
    texture->ApplySettings();
  }

  const FrameTickServices& services = GetFrameTickServices();
  for (int32_t row = 0; row < m; ++row) {
    for (int32_t column = 0; column < m; ++column) {
      ShiftCameraProjections(cameras, m, column, row);
      registry.RenderCameras();
      if (services.gui.runRepaintPass != nullptr) services.gui.runRepaintPass();
      // A tile that could not be read is filled with one plain colour, as it would otherwise still
      // hold the previous pass's pixels.
      if (!ReadBack(device, x, y, tile)) tile.Fill(ColorRGBA32{}, 3);
      InterleaveCaptureTile(tile.pixels, width, height, m, column, row, result->pixels);
    }
  }

  // The limits come back before the textures apply their settings again, the same order as on the
  // way in.
  SetAnisotropyLimits(anisoMinimum, anisoMaximum);
  for (const SavedTexture& saved : textures) {
    if (TextureBase* texture = ResolveTexture(saved.texture)) {
      texture->SetMipMapBias(saved.mipBias);
      texture->ApplySettings();
    }
  }
  for (const SavedCamera& saved : cameras) {
    if (CameraComponent* camera = ResolveCamera(saved.camera)) {
      camera->SetViewportRect(saved.viewport);
      // Drops the shift that the last pass left in the projection.
      camera->UseImplicitProjection();
    }
  }
  return result;
}

}  // namespace

// The multiplier is held between 0 and the maximum; 0 and 1 both lead to a single read of the
// screen.
void RequestScreenCapture(std::string_view fileName, int32_t multiplier) {
  gPending.pending = true;
  gPending.fromCommandLine = false;
  gPending.path = std::string(ToAbsolutePath(fileName).View());
  gPending.multiplier = multiplier < 0 ? 0 : (multiplier > kMaxCaptureMultiplier ? kMaxCaptureMultiplier : multiplier);
}

// Accepts a name only when the folder it leads to, once resolved, is the given folder or lies
// below it. The request then uses that resolved folder.
bool RequestScreenCaptureInFolder(std::string_view folder, std::string_view relativeName, int32_t multiplier) {
  const LabeledString root = GetResolvedPath(folder);
  const LabeledString target = PathJoin(folder, relativeName);
  const LabeledString parent = GetResolvedPath(PathGetDirectory(target.View()).View());
  if (root.Empty() || parent.Empty()) return false;
  const std::string_view inside = parent.View();
  // The character after the common part must be a slash: for /data/shots, the folder /data/shots2
  // matches in its first 11 characters but goes on with a 2 and is refused. The root folder
  // already ends in its slash.
  const bool within = inside == root.View() || (inside.size() > root.Size() && inside.substr(0, root.Size()) == root.View() &&
                                                 (root.View() == "/" || inside[root.Size()] == '/'));
  if (!within) return false;
  RequestScreenCapture(PathJoin(parent.View(), PathGetFileName(target.View()).View()).View(), multiplier);
  return true;
}

bool IsScreenCapturePending() { return gPending.pending; }
int32_t GetScreenCaptureMultiplier() { return gPending.multiplier; }
// The view points into the pending slot and holds only until the next request or until the capture
// is served.
std::string_view GetPendingScreenCaptureFile() { return gPending.pending ? std::string_view(gPending.path) : ""; }

// Pixel (px, py) of a tile goes to (px * m + column, py * m + row) of the result. With width 2, m
// 2, column 1 and row 0, pixel (1, 1) lands at byte 2 * 16 + 4 + 8 = 44, which is column 3 of row
// 2.
void InterleaveCaptureTile(const uint8_t* tile, int32_t width, int32_t height, int32_t m, int32_t column,
                           int32_t row, uint8_t* result) {
  const int64_t resultRow = static_cast<int64_t>(width) * m * 4;
  for (int32_t py = 0; py < height; ++py) {
    uint8_t* target = result + (static_cast<int64_t>(py) * m + row) * resultRow + static_cast<int64_t>(column) * 4;
    const uint8_t* source = tile + static_cast<int64_t>(py) * width * 4;
    for (int32_t px = 0; px < width; ++px) std::memcpy(target + static_cast<int64_t>(px) * m * 4, source + px * 4, 4);
  }
}

// The caller owns the picture; null means no device, an empty screen, or a failed allocation or
// read. Below a multiplier of 2 nothing is rendered, and the pixels already drawn are read.
ImageBuffer* CaptureScreenImage(int32_t multiplier) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return nullptr;
  const Rect screen = GetCameraRegistry().GetScreenRect();
  const int32_t x = static_cast<int32_t>(screen.x);
  const int32_t y = static_cast<int32_t>(screen.y);
  const int32_t width = static_cast<int32_t>(screen.width);
  const int32_t height = static_cast<int32_t>(screen.height);
  if (width <= 0 || height <= 0) return nullptr;
  if (multiplier >= 2) return CaptureInPasses(*device, x, y, width, height, multiplier);
  auto* image = new ImageBuffer;
  if (!image->Allocate(width, height, kFormatRGBA32) || !ReadBack(*device, x, y, *image)) {
    delete image;
    return nullptr;
  }
  return image;
}

void ServiceScreenCapture() {
  if (!gPending.pending) return;
  ImageBuffer* image = CaptureScreenImage(gPending.multiplier);
  if (image == nullptr) {
    ReportError(kScreenCaptureFailedText, 0, __FILE__, __LINE__, kReportError);
  } else {
    auto* request = new CaptureRequest;
    request->path = gPending.path;
    if (gPending.fromCommandLine) request->failed = &gCommandLineCaptureFailed;
    request->image = std::move(*image);
    delete image;
    // Blocks while an earlier picture is still being written. From the start below, the request
    // belongs to the writer thread.
    WaitForScreenCaptureWriter();
    PlatformThread& writer = Writer();
    writer.SetName(kScreenCaptureWriterName);
    writer.Start(&WriteCapture, request, 0, -1);
  }
  // The slot is emptied after a failure too, so a capture that cannot be taken is not tried again
  // on the next step.
  gPending.pending = false;
  gPending.fromCommandLine = false;
  gPending.path.clear();
}

void WaitForScreenCaptureWriter() { Writer().WaitForExit(true); }

namespace {

struct ScheduledCapture {
  bool read = false;
  bool active = false;
  std::string path;
  int32_t multiplier = 0;
  int32_t frame = kDefaultCaptureFrame;
  int32_t framesSeen = 0;
};

ScheduledCapture gScheduled;

// Gives the fallback for an absent option, a value that does not begin with a number, and one
// outside 0 to 1000000. A number too large for strtol comes back as its largest value and falls
// out the same way.
int32_t OptionNumber(const char* option, int32_t fallback) {
  if (!HasCommandLineOption(option)) return fallback;
  const LabeledString value = GetCommandLineOptionValue(option);
  char* end = nullptr;
  const long number = std::strtol(value.CStr(), &end, 10);
  if (end == value.CStr() || number < 0 || number > 1000000) return fallback;
  return static_cast<int32_t>(number);
}

}  // namespace

void RunScreenCaptureStep() {
  // The command line is read on the first call only.
  if (!gScheduled.read) {
    gScheduled.read = true;
    if (HasCommandLineOption(kOptionCaptureFile)) {
      gScheduled.active = true;
      // A name given on the command line is the user's, relative to the
      // folder the player was started in (content's names are relative to
      // the data folder).
      gScheduled.path = std::string(GetFullPath(GetCommandLineOptionValue(kOptionCaptureFile).View()).View());
      gScheduled.frame = OptionNumber(kOptionCaptureFrame, kDefaultCaptureFrame);
      gScheduled.multiplier = OptionNumber(kOptionCaptureScale, 0);
    }
  }
  bool commandLineCaptureNow = false;
  // Each call counts as one frame: a frame number of 3 captures on the third call, and 0 or 1 on
  // the first.
  if (gScheduled.active && ++gScheduled.framesSeen >= gScheduled.frame) {
    gScheduled.active = false;
    RequestScreenCapture(gScheduled.path, gScheduled.multiplier);
    // Set after the request, which clears this mark. A request still waiting in the slot is
    // replaced by this one.
    gPending.fromCommandLine = true;
    commandLineCaptureNow = true;
  }
  ServiceScreenCapture();
  // The command-line capture is the run's purpose: once its picture is
  // written (or could not be), the player closes as on a close request.
  if (commandLineCaptureNow) {
    // The writer must be done before the close is asked for, so that CommandLineCaptureFailed
    // already gives the outcome of the write.
    WaitForScreenCaptureWriter();
    RequestCloseFromPlayer();
  }
}

bool CommandLineCaptureFailed() { return gCommandLineCaptureFailed.load(); }

}  // namespace orrery
