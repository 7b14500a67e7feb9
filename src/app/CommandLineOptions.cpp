#include "app/CommandLineOptions.h"

#include <cerrno>
#include <cstdio>

#include "app/platform/FatalErrorDialog.h"
#include "app/platform/ProcessHelpers.h"
#include "app/platform/SingleInstanceGuard.h"
#include "core/log/Log.h"
#include "core/text/NumberText.h"
#include "core/text/StringUtilities.h"

namespace orrery {

namespace {

struct CommandLineState {
  int32_t argumentCount = 0;
  char** arguments = nullptr;
  bool windowlessOption = false;
  bool automatedOption = false;
  CommandLineSettings settings;
  CommandLineHooks hooks;
};

CommandLineState& State() {
  static CommandLineState state;
  return state;
}

// The index of the first argument that is the option, or -1.
int32_t FindOption(std::string_view name) {
  const CommandLineState& state = State();
  if (state.arguments == nullptr) return -1;
  LabeledString option;
  option.PushBack(kCommandLineOptionPrefix);
  option += name;
  for (int32_t i = 0; i < state.argumentCount; ++i) {
    const char* argument = state.arguments[i];
    if (argument != nullptr && CompareIgnoreCaseAscii(argument, option.CStr()) == 0) return i;
  }
  return -1;
}

}  // namespace

CommandLineSettings& GetCommandLineSettings() { return State().settings; }

void SetCommandLineHooks(const CommandLineHooks& hooks) { State().hooks = hooks; }

bool SetCommandLineArgs(int32_t argumentCount, char** arguments) {
  CommandLineState& state = State();
  state.argumentCount = arguments != nullptr && argumentCount > 0 ? argumentCount : 0;
  state.arguments = arguments;
  state.windowlessOption = HasCommandLineOption(kOptionWindowless);
  state.automatedOption = HasCommandLineOption(kOptionAutomated);
  return state.automatedOption;
}

bool IsWindowlessOptionSet() { return State().windowlessOption; }

bool NeitherModeOptionSet() { return !State().windowlessOption && !State().automatedOption; }

bool HasCommandLineOption(std::string_view name) { return FindOption(name) >= 0; }

std::vector<LabeledString> GetCommandLineOptionValues(std::string_view name) {
  std::vector<LabeledString> values;
  int32_t index = FindOption(name);
  if (index < 0) return values;
  const CommandLineState& state = State();
  for (int32_t i = index + 1; i < state.argumentCount; ++i) {
    const char* argument = state.arguments[i];
    if (argument == nullptr || argument[0] == kCommandLineOptionPrefix) break;
    values.emplace_back(argument);
  }
  return values;
}

LabeledString GetCommandLineOptionValue(std::string_view name) {
  std::vector<LabeledString> values = GetCommandLineOptionValues(name);
  return values.empty() ? LabeledString() : values.front();
}

bool ParseCommandLine(int32_t argumentCount, char** arguments) {
  CommandLineState& state = State();
  if (arguments == nullptr || argumentCount < 1) {
    AppendLoaderError("The command line could not be read: %s", GetSystemErrorText(EINVAL).CStr());
    ShowFatalErrorAndExit("The player could not start.");
  }
  SetCommandLineArgs(argumentCount, arguments);
  CommandLineSettings& settings = state.settings;
  if (IsWindowlessOptionSet()) settings.windowlessMode = true;

  LabeledString width = GetCommandLineOptionValue(kOptionScreenWidth);
  LabeledString height = GetCommandLineOptionValue(kOptionScreenHeight);
  LabeledString quality = GetCommandLineOptionValue(kOptionScreenQuality);
  if (!width.Empty()) {
    int32_t value = StringToInt(width.CStr());
    if (value >= kMinCommandLineScreenWidth) settings.commandLineScreenWidth = value;
  }
  if (!height.Empty()) {
    int32_t value = StringToInt(height.CStr());
    if (value >= kMinCommandLineScreenHeight) settings.commandLineScreenHeight = value;
  }
  if (!quality.Empty()) {
    int32_t value = StringToInt(quality.CStr());
    if (value >= kMinCommandLineQualityLevel) settings.commandLineQualityLevel = value;
  }

  if (HasCommandLineOption(kOptionAdapter)) {
    settings.displayAdapterIndex = StringToInt(GetCommandLineOptionValue(kOptionAdapter).CStr());
  }

  // Renderer options: within each group the later entry wins.
  struct ModeOption {
    const char* name;
    int32_t value;
  };
  for (const ModeOption& option : {ModeOption{kOptionDirectRendering, kRendererThreadingDirect},
                                   ModeOption{kOptionQueueWithoutThread, kRendererThreadingQueuedSerial},
                                   ModeOption{kOptionRenderThread, kRendererThreadingQueuedWithWorker}}) {
    if (HasCommandLineOption(option.name)) settings.rendererThreadingMode = option.value;
  }
  for (const ModeOption& option :
       {ModeOption{kOptionForceD3D9, kRendererKindD3D9}, ModeOption{kOptionForceOpenGL, kRendererKindOpenGL},
        ModeOption{kOptionForceD3D11, kRendererKindD3D11}, ModeOption{kOptionForceGlesFixed, kRendererKindGles11},
        ModeOption{kOptionForceGles2, kRendererKindGles20}}) {
    if (HasCommandLineOption(option.name)) settings.forcedRendererKind = option.value;
  }
  if (HasCommandLineOption(kOptionNoOpenGLFallback)) settings.noOpenGLFallback = true;
  if (state.hooks.applyRendererOptions != nullptr) state.hooks.applyRendererOptions(settings);
  if ((settings.forcedRendererKind == kRendererKindGles11 || settings.forcedRendererKind == kRendererKindGles20) &&
      state.hooks.loadGlesEntryPoints != nullptr) {
    state.hooks.loadGlesEntryPoints(settings.forcedRendererKind);
  }

  if (HasCommandLineOption(kOptionSilentCrashes) || HasCommandLineOption(kOptionBatchMode)) SetBatchMode(true);

  bool result = true;
  if (HasCommandLineOption(kOptionSingleInstance)) {
    LabeledString executable = GetExecutablePath();
    bool forwarded = state.hooks.singleInstanceForward != nullptr
                         ? state.hooks.singleInstanceForward(executable.View())
                         : SingleInstanceForward(executable.View());
    if (forwarded) result = false;
  }

  if (HasCommandLineOption(kOptionExtraLogFile)) {
    LabeledString path = GetCommandLineOptionValue(kOptionExtraLogFile);
    FILE* file = path.Empty() ? nullptr : std::fopen(path.CStr(), "ae");
    if (file != nullptr) {
      AddLogFileListener(file);
    } else {
      LogPrintf("The extra log file '%s' could not be opened\n", path.CStr());
    }
  }

  if (HasCommandLineOption(kOptionUndecorated)) settings.borderlessWindow = true;
  return result;
}

}  // namespace orrery
