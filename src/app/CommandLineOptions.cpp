/*
 * Turns the program's arguments into settings in two separate passes. CheckCommandLine compares
 * every argument with the table of known options and answers with a verdict and text, without
 * touching the stored state. ParseCommandLine stores the argument array, looks each option up by
 * name and writes the results into the shared CommandLineSettings, calling hooks for the renderer
 * and the single-instance hand-over. Later lookups search the stored array again, so they work
 * only after SetCommandLineArgs or ParseCommandLine has run.
 */
#include "app/CommandLineOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "app/PlayerVersion.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/platform/ProcessHelpers.h"
#include "app/platform/SingleInstanceGuard.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/text/PathUtilities.h"
#include "core/text/NumberText.h"
#include "core/text/StringUtilities.h"

namespace orrery {

namespace {

struct CommandLineState {
  int32_t argumentCount = 0;
  // The caller's array, not a copy: each lookup reads it again, so it has to outlive the last one.
  char** arguments = nullptr;
  bool windowlessOption = false;
  bool automatedOption = false;
  CommandLineSettings settings;
  CommandLineHooks hooks;
};

// Built on the first call, so it can be used whatever the order in which other globals are
// constructed.
CommandLineState& State() {
  static CommandLineState state;
  return state;
}

// The index of the first argument that is the option, or -1.
int32_t FindOption(std::string_view name) {
  const CommandLineState& state = State();
  if (state.arguments == nullptr) return -1;
  // The prefix is put before the name once, then whole arguments are compared without regard to
  // case. The lowest index wins, so a repeated option counts with its first occurrence.
  LabeledString option;
  option.PushBack(kCommandLineOptionPrefix);
  option += name;
  for (int32_t i = 0; i < state.argumentCount; ++i) {
    const char* argument = state.arguments[i];
    if (argument != nullptr && CompareIgnoreCaseAscii(argument, option.CStr()) == 0) return i;
  }
  return -1;
}

bool IsOption(const char* argument, const char* name) {
  // An empty argument fails on its terminating zero, so the text after the prefix is compared only
  // when there is a prefix.
  return argument[0] == kCommandLineOptionPrefix && CompareIgnoreCaseAscii(argument + 1, name) == 0;
}

const KnownCommandLineOption* FindKnownOption(const char* argument) {
  for (const KnownCommandLineOption& option : GetKnownCommandLineOptions())
    if (IsOption(argument, option.name)) return &option;
  return nullptr;
}

// A whole decimal number and nothing else (a sign allowed), within int32.
bool ParseWholeNumber(const char* text, int64_t& value) {
  const char* at = text;
  bool negative = false;
  // The inner assignment steps over either sign, but only '-' sets the flag.
  if (*at == '+' || *at == '-') negative = *at++ == '-';
  // Refuses an empty text and a sign with no digit after it.
  if (*at == '\0') return false;
  int64_t number = 0;
  for (; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return false;
    number = number * 10 + (*at - '0');
    // Tested after each digit, so the int64 cannot overflow however long the text is. The limit is
    // one above INT32_MAX to let 2147483648 through for a minus sign; the last line then accepts
    // -2147483648 and refuses +2147483648.
    if (number > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  value = negative ? -number : number;
  return value >= INT32_MIN && value <= INT32_MAX;
}

// Edits (insert, delete, change one letter) between two names, letters
// folded to lower case. Both are short: option names and what was typed.
size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the distance table is enough: after round i, row[j] is the distance between the
  // first i letters of a and the first j of b. It starts as 0, 1, 2 and so on, the cost of
  // building b's beginnings from nothing. Swapped letters cost two edits: "widht" against "width"
  // gives 2.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous round's value for j - 1, which the row has already overwritten by the
    // time it is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = AsciiToLower(a[i - 1]) == AsciiToLower(b[j - 1]);
      // The three candidates are dropping a letter of a, adding a letter of b, and keeping or
      // changing the current letter.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

LabeledString RangeText(const KnownCommandLineOption& option) {
  // A bound equal to the int32 limit counts as no bound. The text begins with a space because it
  // is appended directly to "a whole number"; with neither bound it is empty and the sentence
  // still reads well.
  if (option.minimum > INT32_MIN && option.maximum < INT32_MAX)
    return FormatString(" from %lld to %lld", static_cast<long long>(option.minimum),
                        static_cast<long long>(option.maximum));
  if (option.minimum > INT32_MIN) return FormatString(" of %lld or more", static_cast<long long>(option.minimum));
  return LabeledString();
}

}  // namespace

const std::vector<KnownCommandLineOption>& GetKnownCommandLineOptions() {
  using V = CommandLineValue;
  // The order of the rows matters: the help text lists them as they stand, and of two equally near
  // names the earlier row is suggested. Hints are single words parted by one space and must be in
  // lower case, because they are compared exactly with typed text that has been lowered.
  static const std::vector<KnownCommandLineOption> options = {
      {kOptionHelp, V::kNone, nullptr, "lists these options and ends", INT32_MIN, INT32_MAX, "usage"},
      {kOptionVersion, V::kNone, nullptr, "prints the player's version and ends"},
      {kOptionWindowless, V::kNone, nullptr, "plays without a window, on the null render device", INT32_MIN,
       INT32_MAX, "windowless headless nowindow"},
      {kOptionAutomated, V::kNone, nullptr, "plays as a program drives it: a render thread only when -queue-thread asks"},
      {kOptionScreenWidth, V::kWholeNumber, "<pixels>", "screen width of this run (300 or more; smaller is ignored)"},
      {kOptionScreenHeight, V::kWholeNumber, "<pixels>", "screen height of this run (200 or more; smaller is ignored)"},
      {kOptionScreenQuality, V::kWholeNumber, "<level>", "quality level (1 or more; 0 is ignored)"},
      {kOptionAdapter, V::kWholeNumber, "<index>", "the display adapter, counted from 0 (read; nothing uses it yet)"},
      {kOptionDirectRendering, V::kNone, nullptr, "renders on the main thread without a command queue"},
      {kOptionQueueWithoutThread, V::kNone, nullptr, "queues render commands and runs them on the main thread"},
      {kOptionRenderThread, V::kNone, nullptr, "queues render commands for a render thread"},
      {kOptionForceOpenGL, V::kNone, nullptr, "renders on the desktop OpenGL device"},
      {kOptionForceGlesFixed, V::kNone, nullptr, "renders on the OpenGL ES 1.1 device"},
      {kOptionForceGles2, V::kNone, nullptr, "renders on the OpenGL ES 2 device"},
      {kOptionForceD3D9, V::kNone, nullptr, "asks for a Direct3D 9 device (not in this build: OpenGL instead)"},
      {kOptionForceD3D11, V::kNone, nullptr, "asks for a Direct3D 11 device (not in this build: OpenGL instead)"},
      {kOptionReferenceDevice, V::kNone, nullptr, "asks for Direct3D 9's reference device (not in this build)"},
      {kOptionNoOpenGLFallback, V::kNone, nullptr, "no fallback to OpenGL (read; nothing uses it yet)"},
      {kOptionSilentCrashes, V::kNone, nullptr, "a fatal error ends the player with exit code 1, without a dialog",
       INT32_MIN, INT32_MAX, "silent"},
      {kOptionBatchMode, V::kNone, nullptr, "the same as -no-error-dialogs", INT32_MIN, INT32_MAX, "batch batchmode"},
      {kOptionSingleInstance, V::kNone, nullptr, "hands over to a copy already playing this content, if any"},
      {kOptionExtraLogFile, V::kText, "<file>", "also writes every log line to this file"},
      {kOptionUndecorated, V::kNone, nullptr, "a window without a border or title bar", INT32_MIN, INT32_MAX,
       "borderless"},
      {kOptionNoLogFile, V::kNone, nullptr, "writes no log file"},
      {kOptionLogFile, V::kOptionalText, "[<file>]", "the log file (default: player.log in the data folder)"},
      {kOptionDetailedLog, V::kNone, nullptr, "adds the detail lines to the log (the graphics driver's extensions)",
       INT32_MIN, INT32_MAX, "verbose debug"},
      {kOptionCaptureFile, V::kText, "<file>", "writes a picture of one frame to this PNG file, then ends",
       INT32_MIN, INT32_MAX, "screenshot"},
      {kOptionCaptureFrame, V::kWholeNumber, "<frame>", "the frame -capture-file takes, counted from 1 (default 5)", 1,
       kMaxCommandLineCaptureFrame},
      {kOptionCaptureScale, V::kWholeNumber, "<factor>", "-capture-file's picture is this many times the screen size",
       1, kMaxCommandLineCaptureScale},
      {kOptionAllowCaptureDevices, V::kNone, nullptr, "lets the content use cameras and microphones"},
      {kOptionHostSession, V::kScriptTexts, "[<port>]",
       "the sample's scripts host a two-player session (port 25250 unless given)", INT32_MIN, INT32_MAX,
       "host server multiplayer"},
      {kOptionJoinSession, V::kScriptTexts, "<address> [<port>]",
       "the sample's scripts join the session hosted at the address", INT32_MIN, INT32_MAX, "join connect client"},
  };
  return options;
}

const char* NearestKnownCommandLineOption(std::string_view argument) {
  while (!argument.empty() && argument.front() == kCommandLineOptionPrefix) argument.remove_prefix(1);
  LabeledString typed;
  for (char ch : argument) typed.PushBack(AsciiToLower(ch));
  // The typed words, for the hints.
  std::vector<std::string_view> words;
  // Splits at each prefix character and skips empty pieces: "no--window" gives "no" and "window".
  // The last piece ends at the text's size, and end + 1 then passes the size and stops the loop,
  // also for an empty text.
  for (size_t start = 0; start <= typed.Size();) {
    size_t end = typed.View().find(kCommandLineOptionPrefix, start);
    if (end == std::string_view::npos) end = typed.Size();
    if (end > start) words.push_back(typed.View().substr(start, end - start));
    start = end + 1;
  }
  const char* nearest = kOptionHelp;
  size_t best = SIZE_MAX;
  for (const KnownCommandLineOption& option : GetKnownCommandLineOptions()) {
    const std::string_view name = option.name;
    // The letter distance is only the starting score; the rules below can lower it but never raise
    // it. A containment match caps it at 2 and a hint match at 1, so a hint beats a containment.
    // Typed texts under three letters get no containment match, as they would occur inside too
    // many names.
    size_t score = EditDistance(typed.View(), name);
    // A name inside what was typed ("screen-width") or what was typed
    // inside a name ("quality") is nearer than letters alone say.
    if (typed.Size() >= 3 && (typed.View().find(name) != std::string_view::npos ||
                              name.find(typed.View()) != std::string_view::npos))
      score = std::min<size_t>(score, 2);
    if (option.hints != nullptr) {
      const std::string_view hints = option.hints;
      for (size_t start = 0; start < hints.size();) {
        size_t end = hints.find(' ', start);
        if (end == std::string_view::npos) end = hints.size();
        const std::string_view hint = hints.substr(start, end - start);
        // Either the whole typed text or one of its words may match: "-headless" hits the
        // windowless row's hint, and so would "-run-headless" through its second word.
        if (hint == typed.View() || std::find(words.begin(), words.end(), hint) != words.end())
          score = std::min<size_t>(score, 1);
        start = end + 1;
      }
    }
    // Strictly less, so a tie keeps the earlier row.
    if (score < best) {
      best = score;
      nearest = option.name;
    }
  }
  return nearest;
}

CommandLineCheck CheckCommandLine(int32_t argumentCount, char** arguments) {
  CommandLineCheck check;
  if (arguments == nullptr) return check;
  // Used to begin the messages; the fixed name stands in when there is no program argument.
  const LabeledString program =
      PathGetFileName(argumentCount > 0 && arguments[0] != nullptr ? arguments[0] : "orrery");
  // Returns a copy of the check, so warnings collected before the refusal go out with it.
  auto refuse = [&](const LabeledString& line) {
    check.verdict = CommandLineVerdict::kRefused;
    check.text = FormatString("%s: %s", program.CStr(), line.CStr());
    return check;
  };
  bool help = false;
  bool version = false;
  // Starts behind the program's own name; each round handles one option together with its values.
  for (int32_t i = 1; i < argumentCount; ++i) {
    const char* argument = arguments[i];
    if (argument == nullptr) break;
    const KnownCommandLineOption* option = FindKnownOption(argument);
    if (option == nullptr) {
      // Reached without a prefix only by the very first argument: later ones have been counted as
      // values of the option before them and are refused there when there are too many.
      if (argument[0] != kCommandLineOptionPrefix)
        return refuse(FormatString("unexpected argument '%s': options begin with '-' (-help lists them)", argument));
      return refuse(FormatString("unknown option '%s'; the nearest known option is -%s (-help lists them all)",
                                 argument, NearestKnownCommandLineOption(argument)));
    }
    // Only noted here, so a mistake further along the line is still refused even when help was
    // asked for.
    help = help || std::string_view(option->name) == kOptionHelp;
    version = version || std::string_view(option->name) == kOptionVersion;
    // The option's values: the arguments up to the next one that begins
    // with '-'.
    int32_t count = 0;
    // A negative number begins with the prefix too and ends the count: after an option that needs
    // a number, "-5" is not taken as its value, and the option is refused for lacking one.
    while (i + 1 + count < argumentCount && arguments[i + 1 + count] != nullptr &&
           arguments[i + 1 + count][0] != kCommandLineOptionPrefix)
      ++count;
    // Script texts may have two values; number, text and optional text share the limit of one.
    const int32_t allowed = option->value == CommandLineValue::kNone          ? 0
                            : option->value == CommandLineValue::kScriptTexts ? 2
                                                                              : 1;
    if (count > allowed) {
      // The first value over the limit: with one allowed and two given, it is arguments[i + 2].
      const char* extra = arguments[i + 1 + allowed];
      return refuse(allowed == 0   ? FormatString("-%s takes no value, but '%s' follows it", option->name, extra)
                    : allowed == 1 ? FormatString("-%s takes one value, but '%s' follows it too", option->name, extra)
                                   : FormatString("-%s takes at most two values, but '%s' follows them too",
                                                  option->name, extra));
    }
    // Optional text and script texts may stand without a value, so they are not tested here.
    if (count == 0 && (option->value == CommandLineValue::kWholeNumber || option->value == CommandLineValue::kText)) {
      return refuse(option->value == CommandLineValue::kWholeNumber
                        ? FormatString("-%s needs a whole number%s", option->name, RangeText(*option).CStr())
                        : FormatString("-%s needs a file name", option->name));
    }
    if (option->value == CommandLineValue::kWholeNumber) {
      const char* text = arguments[i + 1];
      int64_t value = 0;
      if (!ParseWholeNumber(text, value) || value < option->minimum || value > option->maximum) {
        return refuse(FormatString("-%s needs a whole number%s, not '%s'", option->name, RangeText(*option).CStr(),
                                   text));
      }
      // These three bounds lead to a warning and not to a refusal, because ParseCommandLine passes
      // over smaller values and the run can go on without them.
      struct LowerBound {
        const char* name;
        int32_t minimum;
      };
      for (const LowerBound bound : {LowerBound{kOptionScreenWidth, kMinCommandLineScreenWidth},
                                     LowerBound{kOptionScreenHeight, kMinCommandLineScreenHeight},
                                     LowerBound{kOptionScreenQuality, kMinCommandLineQualityLevel}}) {
        if (std::string_view(option->name) == bound.name && value < bound.minimum) {
          check.warnings.push_back(FormatString("%s: -%s %s is below %d and is ignored", program.CStr(), option->name,
                                                text, bound.minimum));
        }
      }
    }
    // Steps over the values; the loop's own increment then lands on the next option. With i = 1
    // and one value, the next round starts at 3.
    i += count;
  }
  // Help wins when both options are given.
  if (help) {
    check.verdict = CommandLineVerdict::kShowHelp;
    check.text = CommandLineHelpText(program.View());
  } else if (version) {
    check.verdict = CommandLineVerdict::kShowVersion;
    check.text = FormatString("Orrery player %s", GetPlayerVersion());
  }
  return check;
}

LabeledString CommandLineHelpText(std::string_view programName) {
  // The length is passed along because a string_view need not end in a zero.
  LabeledString text = FormatString("Usage: %.*s [option [value]]...; options, in any letter case:\n",
                                    static_cast<int>(programName.size()), programName.data());
  for (const KnownCommandLineOption& option : GetKnownCommandLineOptions()) {
    // Name and value placeholder are joined first so that they are padded as one column of 32
    // characters; a longer entry is not cut but pushes its help text to the right.
    LabeledString left = FormatString("-%s%s%s", option.name, option.valueName != nullptr ? " " : "",
                                      option.valueName != nullptr ? option.valueName : "");
    text += FormatString("  %-32s %s\n", left.CStr(), option.help);
  }
  return text;
}

CommandLineSettings& GetCommandLineSettings() { return State().settings; }

// ParseCommandLine reads the hooks while it runs, so they have to be installed before it.
void SetCommandLineHooks(const CommandLineHooks& hooks) { State().hooks = hooks; }

bool SetCommandLineArgs(int32_t argumentCount, char** arguments) {
  CommandLineState& state = State();
  // A null array or a negative count becomes zero arguments, which leaves the lookup loops nothing
  // to read.
  state.argumentCount = arguments != nullptr && argumentCount > 0 ? argumentCount : 0;
  state.arguments = arguments;
  // The two mode flags are taken once, after the array is stored, since HasCommandLineOption
  // searches the stored array.
  state.windowlessOption = HasCommandLineOption(kOptionWindowless);
  state.automatedOption = HasCommandLineOption(kOptionAutomated);
  return state.automatedOption;
}

bool IsWindowlessOptionSet() { return State().windowlessOption; }

LabeledString GetProgramArgument() {
  const CommandLineState& state = State();
  if (state.arguments == nullptr || state.argumentCount < 1 || state.arguments[0] == nullptr) return LabeledString();
  return LabeledString(state.arguments[0]);
}

// True as well before any arguments are stored, as both flags start out false.
bool NeitherModeOptionSet() { return !State().windowlessOption && !State().automatedOption; }

bool HasCommandLineOption(std::string_view name) { return FindOption(name) >= 0; }

std::vector<LabeledString> GetCommandLineOptionValues(std::string_view name) {
  std::vector<LabeledString> values;
  int32_t index = FindOption(name);
  if (index < 0) return values;
  const CommandLineState& state = State();
  // Collects up to the next argument with a prefix, a null entry or the end. Only the values
  // behind the option's first occurrence are returned; a repetition adds none.
  for (int32_t i = index + 1; i < state.argumentCount; ++i) {
    const char* argument = state.arguments[i];
    if (argument == nullptr || argument[0] == kCommandLineOptionPrefix) break;
    values.emplace_back(argument);
  }
  return values;
}

LabeledString GetCommandLineOptionValue(std::string_view name) {
  std::vector<LabeledString> values = GetCommandLineOptionValues(name);
  // An absent option and one given without a value look the same here; HasCommandLineOption tells
  // them apart.
  return values.empty() ? LabeledString() : values.front();
}

// Unknown options are passed over without a message, since each lookup asks for one known name.
bool ParseCommandLine(int32_t argumentCount, char** arguments) {
  CommandLineState& state = State();
  if (arguments == nullptr || argumentCount < 1) {
    // The reason has to be appended before the fatal call, which shows the accumulated text and
    // ends the process, so nothing below sees a null array.
    AppendLoaderError("The command line could not be read: %s", GetSystemErrorText(EINVAL).CStr());
    ShowFatalErrorAndExit("The player could not start.");
  }
  // Must come before every lookup below, as they all search the stored array.
  SetCommandLineArgs(argumentCount, arguments);
  CommandLineSettings& settings = state.settings;
  if (IsWindowlessOptionSet()) settings.windowlessMode = true;

  LabeledString width = GetCommandLineOptionValue(kOptionScreenWidth);
  LabeledString height = GetCommandLineOptionValue(kOptionScreenHeight);
  LabeledString quality = GetCommandLineOptionValue(kOptionScreenQuality);
  if (!width.Empty()) {
    int32_t value = StringToInt(width.CStr());
    // A smaller number leaves the setting as it was; height and quality follow the same rule.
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

  // Index 0 is a real adapter, so the option's presence decides here and not a minimum value.
  if (HasCommandLineOption(kOptionAdapter)) {
    settings.displayAdapterIndex = StringToInt(GetCommandLineOptionValue(kOptionAdapter).CStr());
  }

  // Renderer options: within each group the later entry wins.
  struct ModeOption {
    const char* name;
    int32_t value;
  };
  // The order of this list decides, not the order on the command line: with both the direct and
  // the render-thread option given, the render thread wins either way.
  for (const ModeOption& option : {ModeOption{kOptionDirectRendering, kRendererThreadingDirect},
                                   ModeOption{kOptionQueueWithoutThread, kRendererThreadingQueuedSerial},
                                   ModeOption{kOptionRenderThread, kRendererThreadingQueuedWithWorker}}) {
    if (HasCommandLineOption(option.name)) settings.rendererThreadingMode = option.value;
  }
  // The same rule for the device: OpenGL ES 2 stands last and overrides every other kind asked
  // for.
  for (const ModeOption& option :
       {ModeOption{kOptionForceD3D9, kRendererKindD3D9}, ModeOption{kOptionForceOpenGL, kRendererKindOpenGL},
        ModeOption{kOptionForceD3D11, kRendererKindD3D11}, ModeOption{kOptionForceGlesFixed, kRendererKindGles11},
        ModeOption{kOptionForceGles2, kRendererKindGles20}}) {
    if (HasCommandLineOption(option.name)) settings.forcedRendererKind = option.value;
  }
  if (HasCommandLineOption(kOptionNoOpenGLFallback)) settings.noOpenGLFallback = true;
  // Called after both groups and the fallback option are settled, so the hook receives the final
  // choice, and before any OpenGL ES entry points are requested.
  if (state.hooks.applyRendererOptions != nullptr) state.hooks.applyRendererOptions(settings);
  if ((settings.forcedRendererKind == kRendererKindGles11 || settings.forcedRendererKind == kRendererKindGles20) &&
      state.hooks.loadGlesEntryPoints != nullptr) {
    state.hooks.loadGlesEntryPoints(settings.forcedRendererKind);
  }

  // Set ahead of the remaining steps, so a fatal error from here on ends the player without a
  // dialog.
  if (HasCommandLineOption(kOptionSilentCrashes) || HasCommandLineOption(kOptionBatchMode)) SetBatchMode(true);

  bool result = true;
  if (HasCommandLineOption(kOptionSingleInstance)) {
    LabeledString executable = GetExecutablePath();
    // An installed hook replaces the built-in hand-over entirely; both are given the executable's
    // path.
    bool forwarded = state.hooks.singleInstanceForward != nullptr
                         ? state.hooks.singleInstanceForward(executable.View())
                         : SingleInstanceForward(executable.View());
    // Only the result changes; the options below are still applied.
    if (forwarded) result = false;
  }

  if (HasCommandLineOption(kOptionExtraLogFile)) {
    LabeledString path = GetCommandLineOptionValue(kOptionExtraLogFile);
    // Opened for appending, so lines from earlier runs stay; the "e" keeps the descriptor from
    // passing to programs started through exec.
    FILE* file = path.Empty() ? nullptr : std::fopen(path.CStr(), "ae");
    if (file != nullptr) {
      // The open file goes to the log and is not closed here.
      AddLogFileListener(file);
    } else {
      // A missing name or a failed open costs only the extra log; the run goes on.
      LogPrintf("The extra log file '%s' could not be opened\n", path.CStr());
    }
  }

  if (HasCommandLineOption(kOptionUndecorated)) settings.borderlessWindow = true;
  if (HasCommandLineOption(kOptionDetailedLog)) SetDetailLogging(true);
  // False only when the single-instance hand-over succeeded.
  return result;
}

}  // namespace orrery
