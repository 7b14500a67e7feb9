// The services that a quality-level change pushes its values into. The play
// flag defaults to IsRuntimePlaying, the texture entries to the global
// texture settings and the screen-mode entries to the process-wide display
// manager. SEAM: the level-of-detail group manager (visibility subsystem) is
// not built yet; its entries stay null until the program's start-up
// installs the real ones. Tests
// install recorders. A null entry means the service does not exist (the
// level-of-detail group manager or display manager is absent, the textures
// are not there to update, the runtime is not playing).
//
// The render paths, shadows, cameras and the frame-rate limit need no entry:
// they read the current level's values directly (GetQualityLevels).
#pragma once

#include <cstdint>

namespace orrery {

// The display manager's screen state: the current size, full-screen state
// and refresh rate, and the size of a pending request (-1 when none).
struct ScreenModeState {
  int32_t width = 0;
  int32_t height = 0;
  bool fullScreen = false;
  int32_t refreshRate = 0;
  int32_t pendingWidth = -1;
  int32_t pendingHeight = -1;
};

struct QualityLevelServices {
  // Textures: the global anisotropic-filtering mode (0 off, 1 per texture,
  // 2 forced) with the sampler settings of every texture re-applied; the
  // global number of skipped mip levels, every texture uploaded again when
  // asked.
  void (*setGlobalAnisotropyMode)(int32_t mode) = nullptr;
  void (*setGlobalMipLevelSkip)(int32_t levels, bool reuploadTextures) = nullptr;
  // The level-of-detail group manager's bias and maximum level.
  void (*setLodBias)(float bias) = nullptr;
  void (*setMaxLodLevel)(int32_t level) = nullptr;
  // The process-wide play flag.
  bool (*isRuntimePlaying)() = nullptr;
  // The display manager: its screen state (false when there is no display
  // manager), and a screen-mode request applied at the end of the frame.
  bool (*getScreenMode)(ScreenModeState& state) = nullptr;
  void (*requestResolution)(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) = nullptr;
};

// The display manager's side of the screen-mode entries. The display room
// sits above the settings: it installs its entries when it makes the
// process-wide display manager, so that the settings never include it.
struct ScreenModeSource {
  bool (*getScreenMode)(ScreenModeState& state) = nullptr;
  void (*requestResolution)(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) = nullptr;
};
// Installs the source (an empty one: no display manager). Main thread.
void SetScreenModeSource(const ScreenModeSource& source);

// The play flag, the global texture settings, and the screen-mode entries
// over the installed screen-mode source (no display manager while none is
// installed or it finds none); the rest null.
QualityLevelServices DefaultQualityLevelServices();

// Installs a copy of the services (null puts the defaults back). Main
// thread, like every quality-level operation.
void SetQualityLevelServices(const QualityLevelServices* services);
const QualityLevelServices& GetQualityLevelServices();

}  // namespace orrery
