/*
 * Exercises how the player reads its command line, in two halves. The first half stores an
 * argument vector with SetCommandLineArgs or ParseCommandLine and looks at what the option
 * queries, the shared settings, batch mode and the three hooks show afterwards. Because that state
 * is global to the process, its fixture resets it before and after each test, and some tests reset
 * parts of it again between two parses. The second half hands vectors to CheckCommandLine, without
 * the fixture, and compares the returned verdict, the exact message and the warnings.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "app/CommandLineOptions.h"
#include "app/PlayerVersion.h"
#include "app/platform/ProcessHelpers.h"
#include "platform/ScopedUserFolders.h"

namespace command_line_options_tests {

using namespace orrery;

namespace {

// An argument vector that lives as long as the object.
class Arguments {
 public:
  // The strings are moved into storage_ first, and only then are their addresses taken. storage_
  // must not change after this, since growing it or editing a string could leave pointers_
  // dangling.
  explicit Arguments(std::vector<std::string> arguments) : storage_(std::move(arguments)) {
    for (std::string& argument : storage_) pointers_.push_back(argument.data());
    // Ends the vector with a null pointer, as the argv of main does. Count() leaves it out: for
    // {"p", "-width"} it returns 2 while pointers_ holds 3 entries.
    pointers_.push_back(nullptr);
  }
  int32_t Count() const { return static_cast<int32_t>(storage_.size()); }
  char** Vector() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// What the hooks saw. glesKind stays at -1 until loadGlesEntryPoints is called, so -1 proves that
// no call came. forwardResult works the other way: a test sets it to choose what
// singleInstanceForward answers.
struct HookLog {
  int rendererCalls = 0;
  int glesKind = -1;
  int forwards = 0;
  bool forwardResult = false;
};
// Global because the hook lambdas capture nothing and so can't reach the fixture.
HookLog gHookLog;

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh log sets the counts to zero, so a test can expect exact numbers of calls.
    gHookLog = HookLog();
    GetCommandLineSettings() = CommandLineSettings();
    CommandLineHooks hooks;
    hooks.applyRendererOptions = [](const CommandLineSettings&) { ++gHookLog.rendererCalls; };
    hooks.loadGlesEntryPoints = [](int32_t kind) { gHookLog.glesKind = kind; };
    hooks.singleInstanceForward = [](std::string_view) {
      ++gHookLog.forwards;
      return gHookLog.forwardResult;
    };
    SetCommandLineHooks(hooks);
  }
  // Puts back the empty hooks, an empty argument vector, default settings and batch mode off, so
  // that nothing a test set reaches the next one.
  void TearDown() override {
    SetCommandLineHooks(CommandLineHooks());
    SetCommandLineArgs(0, nullptr);
    GetCommandLineSettings() = CommandLineSettings();
    SetBatchMode(false);
  }

  // Keeps the arguments in the fixture, so their strings outlive this call and last until the next
  // Parse or the end of the test. The result is ParseCommandLine's own: the tests expect true when
  // the run should go on and false when the command line was forwarded.
  bool Parse(std::vector<std::string> arguments) {
    arguments_ = std::make_unique<Arguments>(std::move(arguments));
    return ParseCommandLine(arguments_->Count(), arguments_->Vector());
  }

  std::unique_ptr<Arguments> arguments_;
};

}  // namespace

TEST_F(CommandLineTest, OptionsMatchInAnyLetterCaseAndTheProgramPathCounts) {
  // There is no program path here: "-No-Window" sits at index 0, where the path would be, and must
  // still be found.
  Arguments arguments({"-No-Window", "-WIDTH", "800"});
  EXPECT_FALSE(SetCommandLineArgs(arguments.Count(), arguments.Vector()));
  EXPECT_TRUE(HasCommandLineOption(kOptionWindowless));
  EXPECT_TRUE(IsWindowlessOptionSet());
  EXPECT_FALSE(NeitherModeOptionSet());
  EXPECT_EQ(GetCommandLineOptionValue(kOptionScreenWidth), "800");
  // A name has to match as a whole; being the tail of "No-Window" is not enough.
  EXPECT_FALSE(HasCommandLineOption("window"));
  EXPECT_FALSE(HasCommandLineOption(kOptionAutomated));

  Arguments automated({"player", "-unattended"});
  EXPECT_TRUE(SetCommandLineArgs(automated.Count(), automated.Vector()));
  EXPECT_FALSE(IsWindowlessOptionSet());
  EXPECT_FALSE(NeitherModeOptionSet());
  Arguments plain({"player"});
  SetCommandLineArgs(plain.Count(), plain.Vector());
  // Holds only now: the vector with "-no-window" and the one with "-unattended" each made it
  // false.
  EXPECT_TRUE(NeitherModeOptionSet());
}

TEST_F(CommandLineTest, ValuesRunFromTheFirstOccurrenceToTheNextDashArgument) {
  // The values of "-log-file" are a.txt and b.txt: "-no-log" ends the run, and c.txt belongs to
  // the second occurrence, which is not read. "-5" starts with a dash, so it ends the run of
  // "-display" before it has a value.
  Arguments arguments({"player", "-log-file", "a.txt", "b.txt", "-no-log", "-log-file", "c.txt", "-display", "-5"});
  SetCommandLineArgs(arguments.Count(), arguments.Vector());
  std::vector<LabeledString> values = GetCommandLineOptionValues(kOptionLogFile);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], "a.txt");
  EXPECT_EQ(values[1], "b.txt");
  EXPECT_TRUE(GetCommandLineOptionValues(kOptionNoLogFile).empty());
  EXPECT_TRUE(GetCommandLineOptionValues(kOptionAdapter).empty());  // a negative number is no value
  EXPECT_TRUE(GetCommandLineOptionValues("absent").empty());
  EXPECT_EQ(GetCommandLineOptionValue("absent"), "");
}

TEST_F(CommandLineTest, ScreenValuesBelowTheirBoundsAreIgnored) {
  struct Case {
    std::vector<std::string> arguments;
    int32_t width, height, quality;
  };
  // The bounds themselves are accepted: 300, 200 and 1 are stored, while 299, 199 and 0 leave -1.
  // Leading space, a plus sign and trailing letters do no harm, so " 1920px" gives 1920, but
  // "wide" has no digits and counts as unset, like a missing value.
  for (const Case& c : {
           Case{{"p"}, -1, -1, -1},
           Case{{"p", "-width", "299", "-height", "199", "-quality-level", "0"}, -1, -1, -1},
           Case{{"p", "-width", "300", "-height", "200", "-quality-level", "1"}, 300, 200, 1},
           Case{{"p", "-width", " 1920px", "-height", "+1080"}, 1920, 1080, -1},
           Case{{"p", "-width", "wide", "-quality-level"}, -1, -1, -1},
       }) {
    // Without this a row could pass or fail on the values of the row before: the third row stores
    // quality 1, and the fourth expects -1.
    GetCommandLineSettings() = CommandLineSettings();
    EXPECT_TRUE(Parse(c.arguments));
    const CommandLineSettings& settings = GetCommandLineSettings();
    EXPECT_EQ(settings.commandLineScreenWidth, c.width) << c.arguments.size();
    EXPECT_EQ(settings.commandLineScreenHeight, c.height) << c.arguments.size();
    EXPECT_EQ(settings.commandLineQualityLevel, c.quality) << c.arguments.size();
  }
}

TEST_F(CommandLineTest, TheLaterRowOfARendererGroupWins) {
  // Each group gets two options, with the expected winner typed first. This shows that the order
  // on the command line does not decide.
  EXPECT_TRUE(Parse({"p", "-device-gles2", "-device-d3d9", "-queue-thread", "-direct-rendering", "-no-gl-fallback"}));
  const CommandLineSettings& settings = GetCommandLineSettings();
  EXPECT_EQ(settings.forcedRendererKind, kRendererKindGles20);
  EXPECT_EQ(settings.rendererThreadingMode, kRendererThreadingQueuedWithWorker);
  EXPECT_TRUE(settings.noOpenGLFallback);
  EXPECT_EQ(gHookLog.rendererCalls, 1);
  EXPECT_EQ(gHookLog.glesKind, kRendererKindGles20);

  GetCommandLineSettings() = CommandLineSettings();
  // Clears the GLES kind recorded by the first parse, so that the -1 below shows the hook is not
  // called for OpenGL.
  gHookLog = HookLog();
  EXPECT_TRUE(Parse({"p", "-device-opengl", "-queue-serial"}));
  EXPECT_EQ(GetCommandLineSettings().forcedRendererKind, kRendererKindOpenGL);
  EXPECT_EQ(GetCommandLineSettings().rendererThreadingMode, kRendererThreadingQueuedSerial);
  EXPECT_EQ(gHookLog.glesKind, -1);
}

TEST_F(CommandLineTest, BatchModeIsSetByEitherName) {
  for (const char* option : {"-no-error-dialogs", "-EXIT-ON-FATAL-ERROR"}) {
    // Batch mode left on by the first name would hide a failure of the second.
    SetBatchMode(false);
    EXPECT_TRUE(Parse({"p", option}));
    EXPECT_TRUE(IsBatchMode()) << option;
  }
  SetBatchMode(false);
  EXPECT_TRUE(Parse({"p"}));
  EXPECT_FALSE(IsBatchMode());
}

TEST_F(CommandLineTest, AdapterAndWindowOptions) {
  EXPECT_TRUE(Parse({"p", "-display", "2", "-undecorated", "-no-window"}));
  EXPECT_EQ(GetCommandLineSettings().displayAdapterIndex, 2);
  EXPECT_TRUE(GetCommandLineSettings().borderlessWindow);
  EXPECT_TRUE(GetCommandLineSettings().windowlessMode);
  GetCommandLineSettings() = CommandLineSettings();
  // The 5 makes sure that the 0 expected below was written by the parse: "-display" without a
  // value selects adapter 0 and does not keep the old index.
  GetCommandLineSettings().displayAdapterIndex = 5;
  EXPECT_TRUE(Parse({"p", "-display"}));
  EXPECT_EQ(GetCommandLineSettings().displayAdapterIndex, 0);
  EXPECT_FALSE(GetCommandLineSettings().borderlessWindow);
}

TEST_F(CommandLineTest, AForwardedCommandLineStillEvaluatesTheOptionsAfterIt) {
  orrery::testing::ScopedUserFolders folders;
  std::string logPath = folders.Path("extra.log");
  // The hook now reports a successful forward, which makes Parse return false. The border option
  // and the log file come after "-one-instance" and must take effect all the same.
  gHookLog.forwardResult = true;
  EXPECT_FALSE(Parse({"p", "-one-instance", "-extra-log-file", logPath, "-undecorated"}));
  EXPECT_EQ(gHookLog.forwards, 1);
  EXPECT_TRUE(GetCommandLineSettings().borderlessWindow);
  EXPECT_TRUE(std::filesystem::exists(logPath));

  gHookLog.forwardResult = false;
  EXPECT_TRUE(Parse({"p", "-one-instance"}));
  EXPECT_EQ(gHookLog.forwards, 2);
  EXPECT_TRUE(Parse({"p", "-extra-log-file", folders.Path("missing-folder/x.log")}));  // not opened, no failure
}

TEST_F(CommandLineTest, NoArgumentVectorEndsThroughTheFatalErrorPath) {
  SetBatchMode(true);  // no dialog
  // EXPECT_EXIT runs the call in a child process and matches the message against its standard
  // error, so the exit with code 1 does not end the test program.
  EXPECT_EXIT(ParseCommandLine(0, nullptr), ::testing::ExitedWithCode(1), "command line could not be read");
}

// --- The check before the run ------------------------------------------------

CommandLineCheck Check(std::vector<std::string> arguments) {
  // The argument strings die when this function returns, before the caller reads the result, so
  // the text and warnings of a check must not point into them.
  Arguments vector(std::move(arguments));
  return CheckCommandLine(vector.Count(), vector.Vector());
}

TEST(CommandLineCheck, EveryKnownOptionWithItsValuePassesInAnyLetterCase) {
  std::vector<std::string> arguments = {"/opt/orrery/orrery"};
  std::vector<std::string> upper = arguments;
  for (const KnownCommandLineOption& option : GetKnownCommandLineOptions()) {
    // These two are answered with a text and a verdict of their own, so one of them in the list
    // would keep the verdict from being kRun.
    if (std::string_view(option.name) == kOptionHelp || std::string_view(option.name) == kOptionVersion) continue;
    std::string name = std::string("-") + option.name;
    arguments.push_back(name);
    // toupper is undefined for negative values, hence the cast to unsigned char. Only the names
    // are changed; both vectors get the same values.
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    upper.push_back(name);
    const char* value = option.value == CommandLineValue::kWholeNumber ? "1000"
                        : option.value == CommandLineValue::kNone  ? nullptr
                                                                   : "some file.png";
    // Has to follow the general choice, because it replaces the 1000 given to whole-number
    // options.
    if (std::string_view(option.name) == kOptionCaptureScale) value = "2";
    if (value != nullptr) {
      arguments.push_back(value);
      upper.push_back(value);
    }
  }
  for (const auto& vector : {arguments, upper}) {
    const CommandLineCheck check = Check(vector);
    EXPECT_EQ(check.verdict, CommandLineVerdict::kRun) << check.text.CStr();
    // The 1000 is above the lower bounds of width, height and quality level, so none of them
    // warns.
    EXPECT_TRUE(check.warnings.empty());
  }
  // An option's value may be left out where it is optional, and the
  // program path itself is never checked.
  EXPECT_EQ(Check({"-program-path", "-log-file", "-no-window"}).verdict, CommandLineVerdict::kRun);
  EXPECT_EQ(Check({"p", "-width", "+1024", "-display", "-0"}).verdict, CommandLineVerdict::kRefused);  // "-0" no value
  EXPECT_EQ(Check({"p", "-display", "0"}).verdict, CommandLineVerdict::kRun);
  // The sample's session options take none, one or two values.
  EXPECT_EQ(Check({"p", "-host-session"}).verdict, CommandLineVerdict::kRun);
  EXPECT_EQ(Check({"p", "-host-session", "25300", "-no-window"}).verdict, CommandLineVerdict::kRun);
  EXPECT_EQ(Check({"p", "-join-session", "127.0.0.1", "25300"}).verdict, CommandLineVerdict::kRun);
}

// One refused command line. The name becomes part of the test's name, so it must be unique and
// made of letters and digits; the arguments leave out the program path, which the test adds.
struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* line;  // the whole line
};

// GoogleTest finds this through the namespace of RefusalCase and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class CommandLineRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CommandLineRefusal, NamesTheFirstWrongArgument) {
  std::vector<std::string> arguments = GetParam().arguments;
  // The messages begin with "orrery", the last part of this path, and not with the whole path.
  arguments.insert(arguments.begin(), "/usr/games/orrery");
  const CommandLineCheck check = Check(arguments);
  EXPECT_EQ(check.verdict, CommandLineVerdict::kRefused);
  EXPECT_EQ(check.text, GetParam().line);
}

// The last two rows fix the order of checking: the first wrong argument is reported even if
// another follows, and a later "-help" does not turn the refusal into a help text. In "TooLarge"
// the value is all digits but beyond the 32-bit range, and it gets the same message as a word
// would.
INSTANTIATE_TEST_SUITE_P(
    WrongArguments, CommandLineRefusal,
    ::testing::Values(
        RefusalCase{"Unknown",
                    {"-no-window", "-capture-frme", "10"},
                    "orrery: unknown option '-capture-frme'; the nearest known option is -capture-frame (-help "
                    "lists them all)"},
        RefusalCase{"Positional", {"level2"}, "orrery: unexpected argument 'level2': options begin with '-' (-help "
                                               "lists them)"},
        RefusalCase{"NotANumber", {"-capture-frame", "ten"},
                    "orrery: -capture-frame needs a whole number from 1 to 1000000, not 'ten'"},
        RefusalCase{"TooLarge", {"-width", "99999999999"}, "orrery: -width needs a whole number, not '99999999999'"},
        RefusalCase{"FrameZero", {"-capture-frame", "0"},
                    "orrery: -capture-frame needs a whole number from 1 to 1000000, not '0'"},
        RefusalCase{"Missing", {"-quality-level"}, "orrery: -quality-level needs a whole number"},
        RefusalCase{"NoFile", {"-extra-log-file", "-no-window"}, "orrery: -extra-log-file needs a file name"},
        RefusalCase{"FlagWithValue", {"-undecorated", "yes"}, "orrery: -undecorated takes no value, but 'yes' follows it"},
        RefusalCase{"TwoValues", {"-log-file", "a", "b"}, "orrery: -log-file takes one value, but 'b' follows it too"},
        RefusalCase{"ThreeSessionValues", {"-join-session", "127.0.0.1", "25250", "x"},
                    "orrery: -join-session takes at most two values, but 'x' follows them too"},
        RefusalCase{"FirstOfTwoWrong", {"-bogus", "-capture-frame", "x"},
                    "orrery: unknown option '-bogus'; the nearest known option is -help (-help lists them all)"},
        RefusalCase{"HelpAfterAWrongOne", {"-widht", "800", "-help"},
                    "orrery: unknown option '-widht'; the nearest known option is -width (-help lists them all)"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(CommandLineCheck, NearestKnownOptionOfCommonMistakes) {
  // Some pairs are slips of spelling, such as two dashes or "-logfile" without its inner dash.
  // Others are related by meaning, as "-headless" is to the windowless option.
  const std::pair<const char*, const char*> cases[] = {
      {"--capture-file", kOptionCaptureFile}, {"-logfile", kOptionLogFile},
      {"-batch-mode", kOptionBatchMode},      {"-batchmode", kOptionBatchMode},
      {"-windowless", kOptionWindowless},     {"-headless", kOptionWindowless},
      {"-screen-width", kOptionScreenWidth},  {"-quality", kOptionScreenQuality},
      {"-borderless", kOptionUndecorated},    {"--help", kOptionHelp},
      {"-h", kOptionHelp},                    {"-device-vulkan", kOptionForceGlesFixed},
  };
  // Compares the characters, since equal names need not share one pointer.
  for (const auto& [typed, nearest] : cases) EXPECT_STREQ(NearestKnownCommandLineOption(typed), nearest) << typed;
}

TEST(CommandLineCheck, HelpAndVersionAnswerAndScreenValuesBelowTheirBoundsWarn) {
  // A valid option before "-Help" does not keep the help from being shown, and the letter case is
  // free here too.
  const CommandLineCheck help = Check({"p", "-no-window", "-Help"});
  EXPECT_EQ(help.verdict, CommandLineVerdict::kShowHelp);
  EXPECT_EQ(help.text, CommandLineHelpText("p"));
  const CommandLineCheck version = Check({"p", "-version"});
  EXPECT_EQ(version.verdict, CommandLineVerdict::kShowVersion);
  EXPECT_TRUE(std::string(version.text.CStr()).find(GetPlayerVersion()) != std::string::npos);

  // The height of 200 is exactly its bound and gives no warning, so two remain, in the order
  // typed. They don't stop the run.
  const CommandLineCheck low = Check({"p", "-width", "299", "-height", "200", "-quality-level", "0"});
  EXPECT_EQ(low.verdict, CommandLineVerdict::kRun);
  // An assertion that ends the test, because the lines below index both entries.
  ASSERT_EQ(low.warnings.size(), 2u);
  EXPECT_EQ(low.warnings[0], "p: -width 299 is below 300 and is ignored");
  EXPECT_EQ(low.warnings[1], "p: -quality-level 0 is below 1 and is ignored");
}

}  // namespace command_line_options_tests
