// The player's command line: options written as '-' and the option's name
// (letters in any case), each followed by its values up to the next
// argument that begins with '-'. This file keeps the argument vector,
// answers the queries every reader of options uses, and runs the start-up
// pass that turns the options into process-wide settings.
#pragma once

#include "render/device/RendererOptionNames.h"

#include <cstdint>
#include <climits>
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
// The log's detail lines too (the graphics driver's extension list ...).
inline constexpr const char* kOptionDetailedLog = "detailed-log";
// A screen capture of the given frame (display/ScreenCapture.h).
inline constexpr const char* kOptionCaptureFile = "capture-file";
inline constexpr const char* kOptionCaptureFrame = "capture-frame";
inline constexpr const char* kOptionCaptureScale = "capture-scale";
// The user allows content to use cameras and microphones (a request by
// content is otherwise refused: the player has no prompt of its own).
inline constexpr const char* kOptionAllowCaptureDevices = "allow-capture-devices";
// Read by the sample content's scripts, not by the player: hosting a
// two-player session (an optional port) and joining one (an address and an
// optional port).
inline constexpr const char* kOptionHostSession = "host-session";
inline constexpr const char* kOptionJoinSession = "join-session";
// Answers that end the player before anything starts.
inline constexpr const char* kOptionHelp = "help";
inline constexpr const char* kOptionVersion = "version";
// Lower bounds of the screen options.
inline constexpr int32_t kMinCommandLineScreenWidth = 300;
inline constexpr int32_t kMinCommandLineScreenHeight = 200;
inline constexpr int32_t kMinCommandLineQualityLevel = 1;
// Bounds of the capture options' values.
inline constexpr int32_t kMaxCommandLineCaptureFrame = 1000000;
inline constexpr int32_t kMaxCommandLineCaptureScale = 16;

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
// Element 0 of the stored vector: the program as it was started (empty
// without one).
LabeledString GetProgramArgument();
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

// What an option takes after its name.
enum class CommandLineValue : int32_t {
  kNone,          // nothing
  kWholeNumber,   // one whole number
  kText,          // one text (a file name)
  kOptionalText,  // one text or nothing
  kScriptTexts,   // up to two texts, read by the content's scripts
};

// An option the player knows, with the one line -help shows for it.
struct KnownCommandLineOption {
  const char* name;
  CommandLineValue value;
  const char* valueName;  // shown in -help after the name; null: none
  const char* help;
  // Bounds of a whole number (inclusive); a value outside is refused.
  int64_t minimum = INT32_MIN;
  int64_t maximum = INT32_MAX;
  // Words, separated by blanks, that someone looking for this option may
  // type instead of its name: the refusal of an unknown option then names
  // this one. Null: none.
  const char* hints = nullptr;
};

// Every option, in the order -help lists them. Each option the player reads
// anywhere is here: an argument that is none of them is refused.
const std::vector<KnownCommandLineOption>& GetKnownCommandLineOptions();

// What the arguments ask for before anything starts.
enum class CommandLineVerdict : int32_t {
  kRun,          // play; warnings may say what was ignored
  kShowHelp,     // text: the option list; exit 0
  kShowVersion,  // text: the version line; exit 0
  kRefused,      // text: one line naming the wrong argument; exit 1
};
struct CommandLineCheck {
  CommandLineVerdict verdict = CommandLineVerdict::kRun;
  LabeledString text;
  std::vector<LabeledString> warnings;  // one line each, for the terminal
};

// Checks every argument after the program path: each must be a known
// option (any letter case) followed by the values it takes. The first wrong
// one is refused with one line naming it, and for an unknown option the
// nearest known one. Values that parse but lie below the screen options'
// lower bounds give a warning (the option is then ignored).
CommandLineCheck CheckCommandLine(int32_t argumentCount, char** arguments);
// The -help text: a usage line, then one line per option.
LabeledString CommandLineHelpText(std::string_view programName);
// The known option nearest to a mistyped argument (its leading dashes
// aside), without the prefix.
const char* NearestKnownCommandLineOption(std::string_view argument);

// The start-up pass over the process's arguments, as main receives them.
// False means the command line was forwarded to a running copy and the
// program ends now (the remaining options are still evaluated). Without an
// argument vector the program ends through the fatal-error path.
bool ParseCommandLine(int32_t argumentCount, char** arguments);

}  // namespace orrery
