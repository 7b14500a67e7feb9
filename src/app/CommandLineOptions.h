// The player's command line: options written as '-' and the option's name
// (letters in any case), each followed by its values up to the next
// argument that begins with '-'. This file keeps the argument vector,
// answers the queries every reader of options uses, and runs the start-up
// pass that turns the options into process-wide settings.
#pragma once

#include "render/device/RendererOptionNames.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text/LabeledString.h"

namespace orrery {

inline constexpr char kCommandLineOptionPrefix = '-';

// Option names, in the order ParseCommandLine evaluates them. Each says what
// the option does; the names are this player's own.
inline constexpr const char* kOptionWindowless = "no-window";
inline constexpr const char* kOptionAutomated = "unattended";
inline constexpr const char* kOptionScreenWidth = "width";
inline constexpr const char* kOptionScreenHeight = "height";
inline constexpr const char* kOptionScreenQuality = "quality-level";
inline constexpr const char* kOptionAdapter = "display";
inline constexpr const char* kOptionNoOpenGLFallback = "no-gl-fallback";
inline constexpr const char* kOptionSilentCrashes = "no-error-dialogs";
inline constexpr const char* kOptionBatchMode = "exit-on-fatal-error";
inline constexpr const char* kOptionSingleInstance = "one-instance";
inline constexpr const char* kOptionExtraLogFile = "extra-log-file";
inline constexpr const char* kOptionUndecorated = "undecorated";
inline constexpr const char* kOptionNoLogFile = "no-log";
inline constexpr const char* kOptionLogFile = "log-file";
// A screen capture of the given frame (display/ScreenCapture.h).
inline constexpr const char* kOptionCaptureFile = "capture-file";
inline constexpr const char* kOptionCaptureFrame = "capture-frame";
inline constexpr const char* kOptionCaptureScale = "capture-scale";
// The user allows content to use cameras and microphones (a request by
// content is otherwise refused: the player has no prompt of its own).
inline constexpr const char* kOptionAllowCaptureDevices = "allow-capture-devices";
// Lower bounds of the screen options.
inline constexpr int32_t kMinCommandLineScreenWidth = 300;
inline constexpr int32_t kMinCommandLineScreenHeight = 200;
inline constexpr int32_t kMinCommandLineQualityLevel = 1;

// Renderer threading modes and kinds the options ask for.
inline constexpr int32_t kRendererThreadingDirect = 0;
inline constexpr int32_t kRendererThreadingQueuedWithWorker = 1;
inline constexpr int32_t kRendererThreadingQueuedSerial = 2;
inline constexpr int32_t kRendererKindOpenGL = 0;
inline constexpr int32_t kRendererKindD3D9 = 1;
inline constexpr int32_t kRendererKindD3D11 = 2;
inline constexpr int32_t kRendererKindNull = 4;
inline constexpr int32_t kRendererKindGles11 = 7;
inline constexpr int32_t kRendererKindGles20 = 8;

// What ParseCommandLine found. Values not given are negative (threading
// mode and renderer kind -1: not asked for).
struct CommandLineSettings {
  bool windowlessMode = false;
  int32_t commandLineScreenWidth = -1;
  int32_t commandLineScreenHeight = -1;
  int32_t commandLineQualityLevel = -1;
  int32_t displayAdapterIndex = 0;
  bool borderlessWindow = false;
  int32_t rendererThreadingMode = -1;
  int32_t forcedRendererKind = -1;
  bool noOpenGLFallback = false;
};

// The process-wide settings, written by ParseCommandLine at start-up and
// read by the start-up sequence, the display-mode code and the renderer
// choice.
CommandLineSettings& GetCommandLineSettings();

// Services of other parts of the program that the start-up pass calls. The
// start-up sequence installs them; each may stay null.
struct CommandLineHooks {
  // The render front end takes the renderer options (threading mode, forced
  // kind, no-OpenGL-fallback) from the settings.
  void (*applyRendererOptions)(const CommandLineSettings& settings) = nullptr;
  // Loads the OpenGL ES entry points for a forced ES renderer kind at once.
  void (*loadGlesEntryPoints)(int32_t rendererKind) = nullptr;
  // Forwards to a running copy; true when this copy should end. Null uses
  // SingleInstanceForward (platform/SingleInstanceGuard.h).
  bool (*singleInstanceForward)(std::string_view executablePath) = nullptr;
};
void SetCommandLineHooks(const CommandLineHooks& hooks);

// Stores the vector (not copied: it lives for the whole run), then records
// whether the windowless and automated options are present; returns the
// latter.
bool SetCommandLineArgs(int32_t argumentCount, char** arguments);
bool IsWindowlessOptionSet();
// True when neither the windowless nor the automated option is present.
bool NeitherModeOptionSet();

// True when some argument, the program path included, is '-' and the name
// (ASCII letters in any case).
bool HasCommandLineOption(std::string_view name);
// The arguments after the option's first occurrence, up to the next one
// that begins with '-'; empty when it is absent or has no values.
std::vector<LabeledString> GetCommandLineOptionValues(std::string_view name);
// The first of those, or an empty text.
LabeledString GetCommandLineOptionValue(std::string_view name);

// The start-up pass over the process's arguments, as main receives them.
// False means the command line was forwarded to a running copy and the
// program ends now (the remaining options are still evaluated). Without an
// argument vector the program ends through the fatal-error path.
bool ParseCommandLine(int32_t argumentCount, char** arguments);

}  // namespace orrery
