// The content tool's drawn textures ("generated") and text files with
// includes ("textFile"), through the orrery-content program itself: the
// pictures are read back by the player's object store; the texts through
// the tool's dump. Bad descriptions and hostile text files (absolute names,
// "..", includes nested too deep, too many of them, texts too large) stop
// the build with a message that says why, and write no file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "content/SharedProgramTexts.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "TextureTestSupport.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseEntry.h"
#include "shader/language/ShaderParseTree.h"

namespace orrery::texture_test::content_tool_inputs_tests {
namespace {

using nlohmann::json;

// One run of the program. The status is what std::system returned, whose non-zero values depend on
// the platform, so tests only compare it with 0.
struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs the real program in a scratch folder and looks at the result in two ways: Load reads
// objects through the player's store, StoredText reads a text out of the tool's own dump.
class ContentToolInputs : public TextureFixture {
 protected:
  void SetUp() override {
    TextureFixture::SetUp();
    store_ = new PlayerObjectStoreManager(0, 2);
  }
  // The base is torn down first, so store_ is still alive while that happens. The fixture owns
  // store_ through a plain pointer and must delete it.
  void TearDown() override {
    TextureFixture::TearDown();
    delete store_;
  }
  std::string Root() const { return folder_.Path().string(); }
  void WriteText(const std::string& name, const std::string& text) {
    // Names may contain folders, such as texts/parts/inner.txt, so the parents are made first. The
    // text is copied by its length, which keeps a NUL byte inside it.
    std::filesystem::create_directories((folder_.Path() / name).parent_path());
    folder_.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Runs the program on a description of the given objects.
  ToolRun Run(const std::string& arguments) {
    const std::string output = Root() + "/tool-output.txt";
    // The arguments are pasted in as they are, so callers quote their own paths. The error stream
    // is redirected after the output stream, so both end up in the file; std::system itself hands
    // back only a status.
    const std::string command = std::string("'") + ORRERY_TEST_CONTENT_TOOL + "' " + arguments + " > '" + output +
                                "' 2>&1";
    ToolRun run;
    run.status = std::system(command.c_str());
    std::ifstream printed(output);
    run.output.assign(std::istreambuf_iterator<char>(printed), std::istreambuf_iterator<char>());
    return run;
  }
  ToolRun Build(const std::string& objects) {
    // The argument is the inside of a JSON array: one object, or several separated by commas.
    WriteText("content.json", R"({"objects": [)" + objects + "]}");
    // A result left by an earlier build in the same test would hide that this one wrote nothing,
    // so it is removed first.
    std::filesystem::remove(Root() + "/content.assets");
    return Run("build '" + Root() + "/content.json' '" + Root() + "/content.assets'");
  }
  // The stored text of object `localId` of the built file.
  std::string StoredText(int32_t localId) {
    const ToolRun dump = Run("dump '" + Root() + "/content.assets' '" + Root() + "/content-dump.json'");
    EXPECT_EQ(dump.status, 0) << dump.output;
    std::ifstream file(Root() + "/content-dump.json");
    // With the last argument false, a broken dump gives a discarded value instead of an exception.
    // The bracketed strings returned below then show up in the failed comparison and tell how far
    // the lookup got.
    const json dumped = json::parse(file, nullptr, false);
    if (dumped.is_discarded()) return "(no dump)";
    for (const json& object : dumped["objects"]) {
      if (object.value("localId", 0) == localId) return object["fields"].value("text", "(no text)");
    }
    return "(no object)";
  }
  template <class T>
  T* Load(int32_t localId) {
    // The store is asked by file name and localId, not by the full path. T must be the class
    // stored under that id; callers check for null before use.
    return Own<T>(ResolveHandle(store_->InstanceIdForFileObject(LabeledString("content.assets"), localId)));
  }

  store_test::ScratchDataFolder folder_;
  PlayerObjectStoreManager* store_ = nullptr;
};

// Divides by 255 so that colours can be written as bytes; the exact comparisons below need
// GetPixel to give the very same floats.
ColorRGBA Bytes(int r, int g, int b, int a) { return ColorRGBA(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

// --- "generated" ---

TEST_F(ContentToolInputs, DrawnTexturesHoldWhatTheirKindDraws) {
  const ToolRun run = Build(R"(
    {"localId": 1, "class": "ImageTexture", "fields": {"name": "Disc"},
     "generated": {"kind": "soft-disc", "width": 32, "height": 16}},
    {"localId": 2, "class": "ImageTexture", "fields": {"name": "Checker"},
     "generated": {"kind": "checker", "width": 8, "height": 4, "cell": 2, "color": [255, 0, 0, 255],
                   "color2": [0, 0, 255, 255]}},
    {"localId": 3, "class": "ImageTexture", "fields": {"name": "Gradient"},
     "generated": {"kind": "gradient", "width": 2, "height": 5, "color": [0, 0, 0, 255],
                   "color2": [255, 255, 255, 255]}},
    {"localId": 4, "class": "ImageTexture", "fields": {"name": "Flat normal"},
     "generated": {"kind": "flat-normal", "width": 4, "height": 4}},
    {"localId": 5, "class": "ImageTexture", "fields": {"name": "Solid"},
     "generated": {"kind": "solid", "width": 3, "height": 2, "color": [10, 20, 30, 40], "mipMaps": true}})");
  ASSERT_EQ(run.status, 0) << run.output;

  auto* disc = Load<ImageTexture>(1);
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(disc->GetDataWidth(), 32);
  EXPECT_EQ(disc->GetDataHeight(), 16);
  // Opaque in the middle, clear in the corners, and round in a picture
  // twice as wide as high.
  EXPECT_GT(disc->GetPixel(0, 16, 8).a, 0.9f);
  EXPECT_EQ(disc->GetPixel(0, 0, 0).a, 0.0f);
  EXPECT_EQ(disc->GetPixel(0, 31, 15).a, 0.0f);
  // Both points lie half-way from the centre to the rim: 8 of 16 texels across, 4 of 8 up. The
  // tolerance allows for texel centres, which put them at slightly different fractions.
  EXPECT_NEAR(disc->GetPixel(0, 24, 8).a, disc->GetPixel(0, 16, 12).a, 0.1f);

  auto* checker = Load<ImageTexture>(2);
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(checker->GetPixel(0, 0, 0), Bytes(255, 0, 0, 255));
  // With cells of 2 texels, x = 2 is in cell column 1 and row 0, an odd sum, so color2 shows. At
  // (2, 2) the sum is 2, even, and the first colour returns.
  EXPECT_EQ(checker->GetPixel(0, 2, 0), Bytes(0, 0, 255, 255));
  EXPECT_EQ(checker->GetPixel(0, 2, 2), Bytes(255, 0, 0, 255));

  auto* gradient = Load<ImageTexture>(3);
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->GetPixel(0, 0, 0), Bytes(0, 0, 0, 255)) << "the bottom row";
  EXPECT_EQ(gradient->GetPixel(0, 1, 4), Bytes(255, 255, 255, 255)) << "the top row";
  // Row 2 of rows 0 to 4 is 2 / 4 of the way up; a byte can only hold 127 or 128 for that, hence
  // the tolerance.
  EXPECT_NEAR(gradient->GetPixel(0, 0, 2).r, 0.5f, 0.02f);

  auto* normal = Load<ImageTexture>(4);
  ASSERT_NE(normal, nullptr);
  // The normal (0, 0, 1) packed by v * 0.5 + 0.5: zero becomes 127.5, rounded to 128, and one
  // becomes 255.
  EXPECT_EQ(normal->GetPixel(0, 3, 1), Bytes(128, 128, 255, 255));

  auto* solid = Load<ImageTexture>(5);
  ASSERT_NE(solid, nullptr);
  EXPECT_TRUE(solid->HasMipMaps());
  EXPECT_EQ(solid->GetPixel(0, 2, 1), Bytes(10, 20, 30, 40));
}

// The value in generated is raw JSON pasted behind the key, so it can be of the wrong type
// altogether. The message is only a fragment that the output must contain.
struct BadGeneratedCase {
  const char* name;
  const char* generated;
  const char* message;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the bytes
// of the struct.
void PrintTo(const BadGeneratedCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second Test base
// beside the fixture's.
class BadGenerated : public ContentToolInputs, public ::testing::WithParamInterface<BadGeneratedCase> {};

TEST_P(BadGenerated, StopsTheBuildAndSaysWhy) {
  const ToolRun run = Build(std::string(R"({"localId": 7, "class": "ImageTexture", "generated": )") +
                            GetParam().generated + "}");
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(Root() + "/content.assets"));
}

// A case carries one mistake, so the fragment can be tied to it. Sizes left out are not a mistake:
// UnknownFormat gives neither width nor height and still expects the complaint about the format.
// The names become part of the test names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, BadGenerated,
    ::testing::Values(
        BadGeneratedCase{"NotAnObject", R"("soft-disc")", "generated"},
        BadGeneratedCase{"UnknownKind", R"({"kind": "plasma"})", "plasma"},
        BadGeneratedCase{"ZeroWidth", R"({"kind": "solid", "width": 0})", "width"},
        BadGeneratedCase{"HugeHeight", R"({"kind": "solid", "height": 100000})", "height"},
        BadGeneratedCase{"FractionalWidth", R"({"kind": "solid", "width": 2.5})", "width"},
        BadGeneratedCase{"ShortColour", R"({"kind": "solid", "color": [1, 2, 3]})", "color"},
        BadGeneratedCase{"ColourAboveAByte", R"({"kind": "solid", "color": [1, 2, 3, 256]})", "color"},
        BadGeneratedCase{"UnknownFormat", R"({"kind": "solid", "format": "rgb565"})", "format"}),
    [](const ::testing::TestParamInfo<BadGeneratedCase>& info) { return std::string(info.param.name); });

TEST_F(ContentToolInputs, OnlyImageTexturesAreDrawnAndNotFromAPictureAsWell) {
  ToolRun run = Build(R"({"localId": 8, "class": "MaterialAsset", "generated": {"kind": "solid"}})");
  EXPECT_NE(run.status, 0) << run.output;
  WriteText("picture.png", "not a picture");
  run = Build(R"({"localId": 9, "class": "ImageTexture", "picture": {"file": "picture.png"},
                  "generated": {"kind": "solid"}})");
  EXPECT_NE(run.status, 0) << run.output;
}

// --- "textFile" ---

TEST_F(ContentToolInputs, TextFilesAreStoredWithTheirIncludesExpandedAndTheirOptionsDefined) {
  // Words after an include's name are the options for that file. An included name is looked up
  // from the folder of the file that includes it: inner.txt says deeper.txt and gets
  // parts/deeper.txt.
  WriteText("texts/main.txt", "first line\n#include \"parts/inner.txt\" RED BIG\n  #include \"parts/plain.txt\"\nlast line");
  WriteText("texts/parts/inner.txt", "inner start\n#options\n#include \"deeper.txt\"\ninner end\n");
  WriteText("texts/parts/deeper.txt", "deeper\n  #options\n");
  WriteText("texts/parts/plain.txt", "#options\nplain\n");
  const ToolRun run = Build(R"({"localId": 10, "class": "ProgramTextDataAsset", "fields": {"name": "Included"},
                                "textFile": "texts/main.txt"})");
  ASSERT_EQ(run.status, 0) << run.output;
  // RED and BIG also reach deeper.txt, though its own include line gives no options. The second
  // include has none, so the options line of plain.txt leaves nothing behind. Indentation before a
  // directive is dropped, and no newline is added after the last line.
  EXPECT_EQ(StoredText(10),
            "first line\n"
            "inner start\n#define RED\n#define BIG\n"
            "deeper\n#define RED\n#define BIG\n"
            "inner end\n"
            "plain\n"
            "last line");
}

TEST_F(ContentToolInputs, WhenLinesKeepTheirTextOnlyWhereTheirOptionsHold) {
  // The same file is included twice with different options, so each when line is tried both ways.
  // The last line stands outside any include, where no option is defined, and is dropped.
  WriteText("texts/main.txt", "#include \"parts/inner.txt\" RED\n#include \"parts/inner.txt\" RED BIG\n"
                              "#when RED: not in an include\n");
  WriteText("texts/parts/inner.txt", "  #when RED !BIG: red alone\n#when RED BIG: red and big\n"
                                     "#when !RED: never\n#include \"deeper.txt\" GREEN\n");
  // RED comes from the include in main.txt and GREEN from the one in inner.txt; the line survives
  // only if the two sets are joined.
  WriteText("texts/parts/deeper.txt", "#when RED GREEN: options of every enclosing include\n");
  const ToolRun run = Build(R"({"localId": 12, "class": "ProgramTextDataAsset", "fields": {"name": "Chosen"},
                                "textFile": "texts/main.txt"})");
  ASSERT_EQ(run.status, 0) << run.output;
  // The first include has RED without BIG and keeps the first when line; the second has both and
  // keeps the next one. Text after the colon is kept as it is, so the leading space stays.
  EXPECT_EQ(StoredText(12),
            " red alone\n"
            " options of every enclosing include\n"
            " red and big\n"
            " options of every enclosing include\n");
}

TEST_F(ContentToolInputs, AMalformedWhenLineStopsTheBuildAndNamesItsLine) {
  for (const char* line : {"#when RED no colon\n", "#when : no words\n", "#when !: a bare negation\n"}) {
    WriteText("texts/bad.txt", std::string("first\n") + line);
    const ToolRun run = Build(R"({"localId": 13, "class": "ProgramTextDataAsset", "fields": {"name": "Bad"},
                                  "textFile": "texts/bad.txt"})");
    EXPECT_NE(run.status, 0) << line << run.output;
    EXPECT_NE(run.output.find("bad.txt:2"), std::string::npos) << line << run.output;
  }
}

// As with the generated cases, textFile is raw JSON: names carry their own quotes, and 42 stands
// for a value that is no name.
struct BadTextCase {
  const char* name;
  const char* textFile;
  const char* message;
};

void PrintTo(const BadTextCase& c, std::ostream* out) { *out << c.name; }

class BadTextFiles : public ContentToolInputs, public ::testing::WithParamInterface<BadTextCase> {
 protected:
  void SetUp() override {
    ContentToolInputs::SetUp();
    // A file outside the description's folder that must never be copied in.
    WriteText("secret.txt", "the secret\n");
    WriteText("texts/absolute.txt", "#include \"" + Root() + "/secret.txt\"\n");
    WriteText("texts/parent.txt", "#include \"../secret.txt\"\n");
    // Starts inside the folder but climbs two levels after entering one, so looking only at the
    // start of the name would not be enough.
    WriteText("texts/inner-parent.txt", "#include \"sub/../../secret.txt\"\n");
    WriteText("texts/backslash.txt", "#include \"sub\\\\..\\\\x.txt\"\n");
    WriteText("texts/unquoted.txt", "#include secret.txt\n");
    // The included file exists, which leaves the hyphen in the option word as the only thing to
    // refuse.
    WriteText("texts/bad-option.txt", "#include \"a.txt\" RED-BLUE\n");
    WriteText("texts/a.txt", "a\n");
    WriteText("texts/missing.txt", "#include \"nowhere.txt\"\n");
    WriteText("texts/self.txt", "#include \"self.txt\"\n");
    // The length is given because a string built from the bare literal would end at the NUL.
    WriteText("texts/nul.txt", std::string("a\0b", 3));
    // Ten files each including the next: deeper than the tool allows.
    for (int i = 0; i < 10; ++i) {
      WriteText("texts/chain" + std::to_string(i) + ".txt", "#include \"chain" + std::to_string(i + 1) + ".txt\"\n");
    }
    WriteText("texts/chain10.txt", "end\n");
    // Eight levels each including the next ten times: little text, but
    // 10^8 includes unless their count is bounded.
    for (int level = 0; level < 8; ++level) {
      // fan8 is the eighth include down from fan0, still within the permitted depth, so the limit
      // on the number of includes is the one that has to act.
      std::string text;
      for (int i = 0; i < 10; ++i) text += "#include \"fan" + std::to_string(level + 1) + ".txt\"\n";
      WriteText("texts/fan" + std::to_string(level) + ".txt", text);
    }
    // Empty, so that the size of the expanded text cannot stop the build before the count does.
    WriteText("texts/fan8.txt", "");
    // A file of 3 MB included six times: 18 MB once expanded; and a file
    // of 17 MB (written only for the cases that read them).
    const std::string name = GetParam().name;
    // big.txt has to pass the limit on a single file, so that only the sum of its six copies is
    // too large.
    if (name == "ExpandsTooLarge") {
      WriteText("texts/big.txt", std::string(3u << 20, 'x') + "\n");
      std::string six;
      for (int i = 0; i < 6; ++i) six += "#include \"big.txt\"\n";
      WriteText("texts/six.txt", six);
    }
    if (name == "FileTooLarge") WriteText("texts/huge.txt", std::string(17u << 20, 'y'));
  }
};

TEST_P(BadTextFiles, StopTheBuildAndSayWhy) {
  const ToolRun run = Build(std::string(R"({"localId": 11, "class": "ProgramTextDataAsset", "textFile": )") +
                            GetParam().textFile + "}");
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
  // The output must not quote the outside file either, even when the build fails as expected.
  EXPECT_EQ(run.output.find("the secret"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(Root() + "/content.assets"));
}

// Refused names, too much nesting, too many includes and too much text have separate messages, so
// a case stopped by the wrong limit is noticed. A file that includes itself expects the depth
// message, the same as the long chain.
INSTANTIATE_TEST_SUITE_P(
    Table, BadTextFiles,
    ::testing::Values(
        BadTextCase{"NotAName", "42", "\"textFile\" must name a file"},
        BadTextCase{"Empty", R"("")", "needs a name"},
        BadTextCase{"AbsoluteName", R"("/etc/passwd")", "not a relative name"},
        BadTextCase{"ParentName", R"("../secret.txt")", "not a relative name"},
        BadTextCase{"AbsoluteInclude", R"("texts/absolute.txt")", "is not a relative name inside the folder"},
        BadTextCase{"ParentInclude", R"("texts/parent.txt")", "is not a relative name inside the folder"},
        BadTextCase{"ParentInsideInclude", R"("texts/inner-parent.txt")", "is not a relative name inside the folder"},
        BadTextCase{"BackslashInclude", R"("texts/backslash.txt")", "is not a relative name inside the folder"},
        BadTextCase{"UnquotedInclude", R"("texts/unquoted.txt")", "texts/unquoted.txt:1: an include line is"},
        BadTextCase{"BadOptionWord", R"("texts/bad-option.txt")", "texts/bad-option.txt:1: an include line is"},
        BadTextCase{"MissingInclude", R"("texts/missing.txt")", "cannot open"},
        BadTextCase{"MissingFile", R"("texts/nothing.txt")", "cannot open"},
        BadTextCase{"IncludesItself", R"("texts/self.txt")", "includes nest more than 8 deep"},
        BadTextCase{"TooDeep", R"("texts/chain0.txt")", "includes nest more than 8 deep"},
        BadTextCase{"TooManyIncludes", R"("texts/fan0.txt")", "more than 4096 includes in all"},
        BadTextCase{"ExpandsTooLarge", R"("texts/six.txt")", "the expanded text is larger than"},
        BadTextCase{"FileTooLarge", R"("texts/huge.txt")", "is larger than"},
        BadTextCase{"NulByte", R"("texts/nul.txt")", "holds a NUL byte"}),
    [](const ::testing::TestParamInfo<BadTextCase>& info) { return std::string(info.param.name); });

// --- shader texts: repeated template pieces declared once ---

// Every variant's text of a definition, in tree order (every variant kept).
std::vector<std::string> ParsedVariantTexts(const std::string& text, bool* clean = nullptr) {
  ShaderCompileErrorList errors;
  // The caller owns the returned tree. Null means no tree could be made; the result is then empty
  // and clean is false.
  ShaderParseTree* tree = ParseShaderDefinition(text.data(), static_cast<int32_t>(text.size()), 4, &errors);
  std::vector<std::string> texts;
  if (clean != nullptr) *clean = tree != nullptr && errors.Empty();
  if (tree == nullptr) return texts;
  for (const SubShaderDecl* subShader : tree->subShaders) {
    for (const PassDecl* pass : subShader->passes) {
      // The cast below is valid only for passes of this kind, so others are skipped.
      if (pass->kind != kNormalPassDecl) continue;
      for (const ProgramStageDecl* stage : static_cast<const NormalPassDecl*>(pass)->programStages) {
        if (stage == nullptr) continue;
        for (const ProgramVariantDecl* variant : stage->variants) texts.emplace_back(variant->text.View());
      }
    }
  }
  // Must come after the loop: the texts were copied into strings there, while the tree they were
  // viewed from still existed.
  DestroyShaderParseTree(tree);
  return texts;
}

// A template of a few hundred bytes on each side of its options line, with
// an include of its own, as the built-in surfaces are written.
const std::string kTemplateHead = "// The test surface: " + std::string(300, '=') + "\n";
// The padding makes the piece long enough to be worth sharing; short pieces stay as they are. The
// ifdef is not a directive of the tool and remains in the stored text.
const std::string kTemplateBody = "uniform mat4 orr_MatrixMVP;\n// " + std::string(300, '-') +
                                  "\n#ifdef SHADOWS\nuniform vec4 shadowFade;\n#endif\n";

class SharedShaderTexts : public ContentToolInputs {
 protected:
  void SetUp() override {
    ContentToolInputs::SetUp();
    // The options line splits the template in two, so variants differ only in the define lines
    // between an equal head and an equal rest.
    WriteText("shaders/parts/surface.glsl", kTemplateHead + "#options\n" + kTemplateBody +
                                                "#include \"light.glsl\"\nvoid main() { }\n");
    WriteText("shaders/parts/light.glsl", "vec4 Light() { return vec4(1.0); }\n");
    WriteText("shaders/three.shader", ShaderOf({"BASE", "BASE SHADOWS", "BASE BAKED"}));
    WriteText("shaders/one.shader", ShaderOf({"BASE SHADOWS"}));
  }
  static std::string ShaderOf(const std::vector<std::string>& optionLists) {
    std::string text = "// Variants of one template.\nshader \"Test/Shared\" {\n  alternative { pass {\n"
                       "    program vtx {\n";
    for (const std::string& options : optionLists) {
      // The include has to start a line inside the backquoted text, and the newline before the
      // closing backquote ends its list of options.
      text += "      variant \"opengl\" { text `!!GLSL\n#include \"parts/surface.glsl\" " + options +
              "\n`; inputs { vertex -> position; } }\n";
    }
    return text + "    }\n  } }\n}\n";
  }
  // The stored text of the shader built from `file`, with or without
  // sharing.
  std::string BuiltText(const std::string& file, bool whole) {
    // Writes its own description because the class and the optional switch differ from what Build
    // offers. The old result is removed here too, so a failed build cannot return an earlier text.
    WriteText("content.json", R"({"objects": [{"localId": 1, "class": "ShaderAsset", "fields": {"name": "S"},
                                   "textFile": ")" + file + "\"}]}");
    std::filesystem::remove(Root() + "/content.assets");
    const ToolRun run = Run("build '" + Root() + "/content.json' '" + Root() + "/content.assets'" +
                            (whole ? " --whole-program-texts" : ""));
    EXPECT_EQ(run.status, 0) << run.output;
    return StoredText(1);
  }
};

TEST_F(SharedShaderTexts, VariantsOfOneTemplateNameItsPiecesDeclaredOnce) {
  const std::string whole = BuiltText("shaders/three.shader", true);
  const std::string shared = BuiltText("shaders/three.shader", false);
  EXPECT_EQ(whole.find("shared_"), std::string::npos) << whole;
  // The two pieces around the options line, each once.
  EXPECT_NE(shared.find("text shared_1 `!!GLSL\n" + kTemplateHead + "`;"), std::string::npos) << shared;
  // No closing backquote is expected here, because the piece goes on after the body with the
  // expanded light.glsl and main.
  EXPECT_NE(shared.find("text shared_2 `" + kTemplateBody), std::string::npos) << shared;
  // The first and the last occurrence being the same place means there is only one.
  EXPECT_EQ(shared.find(kTemplateBody), shared.rfind(kTemplateBody)) << "the body is stored once";
  // What remains in a variant is its own define lines between the two names.
  EXPECT_NE(shared.find("text shared_1 `#define BASE\n#define SHADOWS\n` shared_2;"), std::string::npos) << shared;
  // Three bodies became one, so at least two bodies' worth of text must be gone, even after adding
  // the declarations and names.
  EXPECT_LT(shared.size() + 2 * kTemplateBody.size(), whole.size());

  // Every variant compiles the very text the whole form holds.
  bool wholeClean = false;
  bool sharedClean = false;
  const std::vector<std::string> wholeTexts = ParsedVariantTexts(whole, &wholeClean);
  const std::vector<std::string> sharedTexts = ParsedVariantTexts(shared, &sharedClean);
  EXPECT_TRUE(wholeClean);
  EXPECT_TRUE(sharedClean);
  ASSERT_EQ(wholeTexts.size(), 3u);
  EXPECT_EQ(sharedTexts, wholeTexts);
  // Index 1 is the BASE SHADOWS variant. Comparing it with a spelled-out text guards against both
  // forms being wrong in the same way.
  EXPECT_EQ(wholeTexts[1], "!!GLSL\n" + kTemplateHead + "#define BASE\n#define SHADOWS\n" + kTemplateBody +
                               "vec4 Light() { return vec4(1.0); }\nvoid main() { }\n");
}

TEST(SharedProgramTextsAlone, WholeTextsRepeatedWithoutOptionsAreSharedToo) {
  const std::string body = "void main() { }\n// " + std::string(300, '-') + "\n";
  const std::string text = "shader \"t\" { alternative { pass { program vtx { variant { text `" + body +
                           "`; } } program frg { variant { text `" + body + "`; } } } } }";
  std::string out;
  // No option blocks are passed, so only complete texts can match. The vertex and fragment
  // programs hold the same one, which is declared once, right after the shader's opening brace.
  ASSERT_TRUE(ShareRepeatedProgramTexts(text, {}, out));
  EXPECT_EQ(out, "shader \"t\" {\ntext shared_1 `" + body +
                     "`;\n alternative { pass { program vtx { variant { text shared_1; } } program frg { variant { "
                     "text shared_1; } } } } }");
}

TEST_F(SharedShaderTexts, ATemplateIncludedOnceStaysWhole) {
  // With a single variant nothing repeats, so the switch must make no difference.
  EXPECT_EQ(BuiltText("shaders/one.shader", false), BuiltText("shaders/one.shader", true));
}

TEST_F(SharedShaderTexts, ADumpOfTheSharedFormBuildsTheSameBytesAgain) {
  BuiltText("shaders/three.shader", false);
  // The dump already holds the shared declarations, so building from it also checks that a text
  // once shared is not rewritten again.
  const ToolRun dump = Run("dump '" + Root() + "/content.assets' '" + Root() + "/again.json'");
  ASSERT_EQ(dump.status, 0) << dump.output;
  const ToolRun again = Run("build '" + Root() + "/again.json' '" + Root() + "/again.assets'");
  ASSERT_EQ(again.status, 0) << again.output;
  std::ifstream first(Root() + "/content.assets", std::ios::binary);
  std::ifstream second(Root() + "/again.assets", std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration. Binary mode above
  // stops newlines from being translated before the comparison.
  const std::string firstBytes((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
  const std::string secondBytes((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
  // Two files that could not be opened would both read as empty and compare equal.
  EXPECT_FALSE(firstBytes.empty());
  EXPECT_EQ(firstBytes, secondBytes);
}

// The rewriting on its own: texts it cannot follow, or gains nothing on,
// stay as they are.
struct UnsharedCase {
  const char* name;
  std::string text;
  // Start and end offsets, counted from the beginning of the whole text, of the lines that came
  // from options.
  std::vector<TextSpan> blocks;
};

void PrintTo(const UnsharedCase& c, std::ostream* out) { *out << c.name; }

class UnsharedTexts : public ::testing::TestWithParam<UnsharedCase> {};

TEST_P(UnsharedTexts, StayAsTheyAre) {
  // Filled beforehand to show that the function writes the unchanged text to out even when it
  // returns false.
  std::string out = "something else";
  EXPECT_FALSE(ShareRepeatedProgramTexts(GetParam().text, GetParam().blocks, out));
  EXPECT_EQ(out, GetParam().text);
}

// Two variants whose texts are `head` + `#define X\n` + `tail`; the
// blocks mark the define lines.
UnsharedCase TwoVariants(const char* name, const std::string& before, const std::string& head,
                         const std::string& tail) {
  UnsharedCase c{name, before + "shader \"t\" { alternative { pass { program vtx {\n", {}};
  for (int v = 0; v < 2; ++v) {
    c.text += "variant { text `" + head;
    // Taken before the define line is added, and the end after it: "#define X0" with its newline
    // is 11 bytes, so the span runs from start to start + 11.
    const size_t start = c.text.size();
    c.text += "#define X" + std::to_string(v) + "\n";
    c.blocks.push_back(TextSpan{start, c.text.size()});
    c.text += tail + "`; }\n";
  }
  c.text += "} } } }\n";
  return c;
}

// Apart from the first case, the pieces are 400 characters long, so length is not what prevents
// sharing. It is a line directive, an open comment, a stray brace or, in the last case, two texts
// with nothing in common.
INSTANTIATE_TEST_SUITE_P(
    Table, UnsharedTexts,
    ::testing::Values(TwoVariants("PiecesBelowTheLeastShared", "", "// short\n", "void main() { }\n"),
                      TwoVariants("LineDirective", "%line 10\n", std::string(400, 'h') + "\n",
                                  std::string(400, 't') + "\n"),
                      TwoVariants("UnclosedCommentBefore", "/* open\n", std::string(400, 'h') + "\n",
                                  std::string(400, 't') + "\n"),
                      TwoVariants("TextThatDoesNotParse", "}", std::string(400, 'h') + "\n",
                                  std::string(400, 't') + "\n"),
                      UnsharedCase{"DifferentTextsWithoutOptionBlocks",
                                   "shader \"t\" { alternative { pass { program vtx { variant { text `" +
                                       std::string(400, 'a') + "`; } variant { text `" + std::string(400, 'b') +
                                       "`; } } } } }",
                                   {}}),
    [](const ::testing::TestParamInfo<UnsharedCase>& info) { return std::string(info.param.name); });

TEST_F(ContentToolInputs, ATextFileAndAnInlineTextCannotBothBeGiven) {
  // The file exists, so the build can only object to the text being given twice.
  WriteText("a.txt", "a\n");
  const ToolRun run = Build(R"({"localId": 12, "class": "ProgramTextDataAsset", "fields": {"text": "inline"},
                                "textFile": "a.txt"})");
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("give either \"text\" or \"textFile\""), std::string::npos) << run.output;
}

}  // namespace
}  // namespace orrery::texture_test::content_tool_inputs_tests
