// The fog patches over containers Wine's HLSL compiler wrote: each patched
// container reads back with the fog element in its signature, carries our
// checksum and passes vkd3d's translation to SPIR-V and the SPIR-V
// validator (tools nobody here wrote); programs the patch cannot take and
// damaged token streams fail with a log line and no output.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11FogPatch.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"

namespace orrery::gfx_test::d3d11_fog_patch_tests {
namespace {

namespace d = d3d11;

// Runs the vertex and pixel fog patches over fixture containers and judges them by return value,
// output bytes and captured log lines. Accepted programs are checked by reading the patched
// container back and, when both command line tools are installed, by running them on it. For
// refusals a test overwrites single 32-bit tokens at byte offsets found through the chunk lookup,
// then signs the container again, because the old checksum would no longer match. The log hook is
// a plain function, so captured lines go to this shared vector, which belongs to whichever
// LogCapture was made last.
std::vector<std::string> gLines;
// vsnprintf stops at the buffer's size and still terminates the text, so a longer message is kept
// as its first 511 characters.
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}
// Captures log lines for the length of a scope. The destructor clears the hook instead of
// restoring an earlier one, so captures must not be nested; gLines keeps its contents until the
// next capture starts.
class LogCapture {
 public:
  LogCapture() {
    gLines.clear();
    SetLogLineHook(&RecordLine);
  }
  ~LogCapture() { SetLogLineHook(nullptr); }
};

// A file that cannot be opened gives an empty vector, because iterators over a failed stream are
// at the end at once; hence the callers' checks for an empty container.
std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream file(std::string(ORRERY_DXBC_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The container through vkd3d-compiler to SPIR-V and spirv-val, in a
// temporary folder of the test's own.
bool PassesVkd3dAndSpirvVal(const std::vector<uint8_t>& container, const std::string& name) {
  // The process id keeps test processes running at the same time out of each other's folder, which
  // matters because the whole folder is removed at the end.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("orrery-fog-patch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path input = folder / (name + ".dxbc"), output = folder / (name + ".spv");
  {
    // The inner scope closes the stream, so the bytes are flushed to disk before the translator
    // opens the file.
    std::ofstream file(input, std::ios::binary);
    file.write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
  }
  const std::string translate = "vkd3d-compiler -x dxbc-tpf -b spirv-binary -o '" + output.string() + "' '" +
                                input.string() + "' >/dev/null 2>&1";
  const std::string validate = "spirv-val --target-env vulkan1.0 '" + output.string() + "' >/dev/null 2>&1";
  // The validator runs only after a successful translation, since otherwise there may be no output
  // file to validate.
  const bool passed = std::system(translate.c_str()) == 0 && std::system(validate.c_str()) == 0;
  std::filesystem::remove_all(folder);
  return passed;
}
// The shell's "command -v" fails for a name it cannot find, and && makes the answer true only when
// both tools are present.
bool HaveTools() {
  return std::system("command -v vkd3d-compiler >/dev/null 2>&1 && command -v spirv-val >/dev/null 2>&1") == 0;
}

// Name and register must match on the same element; a missing chunk or an unreadable signature
// counts as no fog element.
bool SignatureHasFogElement(const std::vector<uint8_t>& container, uint32_t fourCC) {
  d::DxbcChunkView chunk;
  if (!d::FindDxbcChunk(container.data(), container.size(), fourCC, &chunk)) return false;
  std::vector<d::DxbcSignatureElement> elements;
  if (!d::ReadDxbcSignature(chunk, elements)) return false;
  for (const d::DxbcSignatureElement& element : elements)
    if (element.name == d::kFogSemanticName && element.registerIndex == d::kFogRegister) return true;
  return false;
}

struct PatchCase {
  const char* name;
  const char* fixture;
  int32_t mode;  // 0: the vertex patch
};
// GoogleTest registers the parameterised cases as WineCompiled/FogPatch, so the plain tests below
// can use the name FogPatch without a clash of fixtures.
class FogPatch : public ::testing::TestWithParam<PatchCase> {};
TEST_P(FogPatch, GivesASignedContainerThatVkd3dTranslatesAndSpirvValAccepts) {
  const std::vector<uint8_t> container = ReadFixture(GetParam().fixture);
  ASSERT_FALSE(container.empty());
  // The untouched fixture has to pass first, so that a later failure points to the patch and not
  // to the input. Without the tools the first half is false and the second lets the test go on.
  ASSERT_TRUE(PassesVkd3dAndSpirvVal(container, std::string(GetParam().name) + "-original") || !HaveTools());
  std::vector<uint8_t> patched;
  const bool vertex = GetParam().mode == 0;
  ASSERT_TRUE(vertex ? d::PatchVertexProgramForFog(container.data(), container.size(), patched)
                     : d::PatchPixelProgramForFog(container.data(), container.size(), GetParam().mode, patched));
  EXPECT_TRUE(d::HasValidDxbcChecksum(patched.data(), patched.size()));
  // The vertex program writes the fog value and the pixel program reads it, so the element is
  // looked for in the output signature of one and the input signature of the other.
  EXPECT_TRUE(SignatureHasFogElement(patched, vertex ? d::kOutputSignatureFourCC : d::kInputSignatureFourCC));
  // The skip comes after the checksum and signature checks, which need no tools and so run on
  // every machine.
  if (!HaveTools()) GTEST_SKIP() << "vkd3d-compiler or spirv-val is not installed";
  EXPECT_TRUE(PassesVkd3dAndSpirvVal(patched, GetParam().name));
}
INSTANTIATE_TEST_SUITE_P(WineCompiled, FogPatch,
                         ::testing::Values(PatchCase{"VertexModel4", "vs_4_0.dxbc", 0},
                                           PatchCase{"VertexModel5", "vs_5_0.dxbc", 0},
                                           PatchCase{"PixelLinear", "ps_4_0.dxbc", 1},
                                           PatchCase{"PixelExponential", "ps_4_0.dxbc", 2},
                                           PatchCase{"PixelSquared", "ps_4_0.dxbc", 3},
                                           PatchCase{"NamedPixelLinear", "ps_4_0_named.dxbc", 1},
                                           PatchCase{"NamedPixelSquared", "ps_4_0_named.dxbc", 3}),
                         [](const ::testing::TestParamInfo<PatchCase>& info) { return info.param.name; });

TEST(FogPatch, AVertexProgramPatchedTwiceIsRefusedForItsTakenRegister) {
  const std::vector<uint8_t> container = ReadFixture("vs_4_0.dxbc");
  std::vector<uint8_t> once, twice;
  ASSERT_TRUE(d::PatchVertexProgramForFog(container.data(), container.size(), once));
  // Capturing starts after the first patch, so a line in gLines can come only from the refused
  // second one.
  LogCapture capture;
  EXPECT_FALSE(d::PatchVertexProgramForFog(once.data(), once.size(), twice));
  EXPECT_TRUE(twice.empty());
  EXPECT_FALSE(gLines.empty());
}

// Declared ahead of their definitions because the next test already uses them.
size_t ProgramTokens(const std::vector<uint8_t>& bytes, size_t* count);
uint32_t Token(const std::vector<uint8_t>& b, size_t at);
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v);

TEST(FogPatch, APixelProgramThatDeclaresConstantBuffer11IsRefused) {
  // The compiled program declares cb0 first (dcl_constantbuffer: opcode
  // 89, length 4); move it to slot 11.
  std::vector<uint8_t> container = ReadFixture("ps_4_0.dxbc");
  size_t count = 0;
  const size_t base = ProgramTokens(container, &count);
  ASSERT_NE(base, 0u);
  // The chunk starts with a version token and a length token, so the first declaration is at byte
  // 8. The low 11 bits of its token are the opcode.
  ASSERT_EQ(Token(container, base + 8) & 0x7ff, 89u);
  // The declaration's tokens are opcode at 8, operand at 12, slot at 16 and size at 20, so this
  // changes the slot alone.
  Put(container, base + 16, 11);
  d::SignDxbcContainer(container.data(), container.size());
  LogCapture capture;
  std::vector<uint8_t> out;
  // Mode 1 is accepted for the unchanged fixture in the PixelLinear case, which leaves the slot as
  // the reason for the refusal.
  EXPECT_FALSE(d::PatchPixelProgramForFog(container.data(), container.size(), 1, out));
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("constant buffer"), std::string::npos) << gLines[0];
}

// 0 and 4 are the nearest values on either side of the range; 0 means the vertex patch only in
// PatchCase, not to the pixel patch itself.
TEST(FogPatch, APixelProgramIsRefusedForAModeOutside1To3) {
  const std::vector<uint8_t> container = ReadFixture("ps_4_0.dxbc");
  std::vector<uint8_t> out;
  EXPECT_FALSE(d::PatchPixelProgramForFog(container.data(), container.size(), 0, out));
  EXPECT_FALSE(d::PatchPixelProgramForFog(container.data(), container.size(), 4, out));
}

// Token damage to the program chunk (the container re-signed, so only the
// token walk can refuse it).
size_t ProgramTokens(const std::vector<uint8_t>& bytes, size_t* count) {
  d::DxbcChunkView program;
  // Zero can stand for a missing chunk because the container's header lies before any chunk data.
  // The count is then left as the caller set it.
  if (!d::FindDxbcChunk(bytes.data(), bytes.size(), d::kModel4ProgramFourCC, &program)) return 0;
  *count = program.size / 4;
  // The result is in bytes while the count is in tokens, so token i is at base + 4 * i.
  return static_cast<size_t>(program.data - bytes.data());
}
// Takes a byte offset and does no range check. memcpy avoids reading a uint32_t through a byte
// pointer that may not be aligned for it.
uint32_t Token(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
// The byte offset of the first instruction after the declarations.
size_t FirstInstruction(const std::vector<uint8_t>& b) {
  size_t count = 0;
  const size_t base = ProgramTokens(b, &count);
  // Starts behind the version and length tokens.
  size_t at = 2;
  while (at < count) {
    const uint32_t token = Token(b, base + 4 * at);
    const uint32_t opcode = token & 0x7ff;
    if (!((opcode >= 88 && opcode <= 106) || (opcode >= 143 && opcode <= 162) || opcode == 206)) break;
    // Bits 24 to 30 hold the length in tokens, the opcode token included: a declaration of length
    // 4 at token 2 leads to token 6. A length of zero would loop here forever, so the offset must
    // be taken before any damage is done.
    at += (token >> 24) & 0x7f;
  }
  return base + 4 * at;
}
struct TokenDamage {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture anything and look up their
  // offsets in the bytes they are given.
  void (*apply)(std::vector<uint8_t>&);
};
class FogPatchDamaged : public ::testing::TestWithParam<TokenDamage> {};
TEST_P(FogPatchDamaged, FailsWithALogLineAndNoOutput) {
  for (const char* fixture : {"vs_4_0.dxbc", "ps_4_0.dxbc"}) {
    std::vector<uint8_t> container = ReadFixture(fixture);
    ASSERT_FALSE(container.empty());
    GetParam().apply(container);
    d::SignDxbcContainer(container.data(), container.size());
    // Made anew for each fixture, so lines logged for the vertex program cannot satisfy the check
    // for the pixel program.
    LogCapture capture;
    std::vector<uint8_t> out;
    const bool vertex = fixture[0] == 'v';
    EXPECT_FALSE(vertex ? d::PatchVertexProgramForFog(container.data(), container.size(), out)
                        : d::PatchPixelProgramForFog(container.data(), container.size(), 3, out))
        << fixture;
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(gLines.empty()) << fixture;
  }
}
INSTANTIATE_TEST_SUITE_P(
    Hostile, FogPatchDamaged,
    ::testing::Values(
        TokenDamage{"FirstDeclarationLengthZero",
                    [](std::vector<uint8_t>& b) {
                      size_t n = 0;
                      const size_t base = ProgramTokens(b, &n);
                      // The mask clears the seven length bits and keeps the opcode, its controls
                      // and bit 31: 0x04000059 becomes 0x00000059. A walk that trusted the length
                      // would never move on.
                      Put(b, base + 8, Token(b, base + 8) & 0x80ffffff);
                    }},
        TokenDamage{"FirstDeclarationRunsPastTheEnd",
                    [](std::vector<uint8_t>& b) {
                      size_t n = 0;
                      const size_t base = ProgramTokens(b, &n);
                      // 127 is the largest length seven bits can hold; it overruns only while
                      // fewer than 127 tokens are left from here.
                      Put(b, base + 8, (Token(b, base + 8) & 0x80ffffff) | 0x7f000000);
                    }},
        TokenDamage{"ProgramLengthPastTheChunk",
                    [](std::vector<uint8_t>& b) {
                      size_t n = 0;
                      const size_t base = ProgramTokens(b, &n);
                      // The second token gives the program's length in tokens, counting itself and
                      // the version, so n + 1 claims one token more than the chunk holds.
                      Put(b, base + 4, static_cast<uint32_t>(n + 1));
                    }},
        TokenDamage{"InstructionLengthZero",
                    [](std::vector<uint8_t>& b) {
                      const size_t at = FirstInstruction(b);
                      // The same damage behind the declarations, so a walk gets through all of
                      // those before it meets the zero.
                      Put(b, at, Token(b, at) & 0x80ffffff);
                    }},
        TokenDamage{"InstructionRunsPastTheEnd",
                    [](std::vector<uint8_t>& b) {
                      const size_t at = FirstInstruction(b);
                      Put(b, at, (Token(b, at) & 0x80ffffff) | 0x7f000000);
                    }},
        TokenDamage{"ExtendedOpcode",
                    [](std::vector<uint8_t>& b) {
                      const size_t at = FirstInstruction(b);
                      // Bit 31 announces an extended opcode token, but none is inserted, so the
                      // instruction's first operand stands in its place.
                      Put(b, at, Token(b, at) | 0x80000000u);
                    }},
        TokenDamage{"CustomDataWithHugeLength",
                    [](std::vector<uint8_t>& b) {
                      const size_t at = FirstInstruction(b);
                      Put(b, at, 53u);
                      // Custom data, opcode 53, keeps its length in the following token as a full
                      // 32-bit count. Added to a 32-bit position this value wraps: 10 would become
                      // 9.
                      Put(b, at + 4, 0xffffffffu);
                    }},
        TokenDamage{"RelativeOperandIndex",
                    [](std::vector<uint8_t>& b) {
                      const size_t at = FirstInstruction(b);
                      // Bits 22 to 24 of an operand token say how its first index is given.
                      // Setting 2 turns a plain immediate, 0, into a relative index.
                      Put(b, at + 4, Token(b, at + 4) | (2u << 22));
                    }},
        TokenDamage{"ExtendedOperandChain",
                    [](std::vector<uint8_t>& b) {
                      const size_t at = FirstInstruction(b);
                      Put(b, at + 4, Token(b, at + 4) | 0x80000000u);
                      // Bit 31 is set here too, so the extension itself claims that another one
                      // follows.
                      Put(b, at + 8, 0x80000001u);
                    }}),
    [](const ::testing::TestParamInfo<TokenDamage>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fog_patch_tests

namespace orrery::gfx_test::d3d11_fog_patch_tests {
namespace {

// A container whose other signature cannot be read would come out of the
// patch signed and looking sound; the patch refuses it instead (found by
// the fuzz target).
TEST(FogPatch, AVertexProgramWhoseInputSignatureCannotBeReadIsRefused) {
  std::vector<uint8_t> container = ReadFixture("vs_4_0.dxbc");
  d::DxbcChunkView signature;
  ASSERT_TRUE(d::FindDxbcChunk(container.data(), container.size(), d::kInputSignatureFourCC, &signature));
  // A signature chunk starts with its element count. At 24 bytes an element, 65536 of them would
  // need 1,572,864 bytes.
  Put(container, static_cast<size_t>(signature.data - container.data()), 0x10000);
  d::SignDxbcContainer(container.data(), container.size());
  std::vector<uint8_t> out;
  EXPECT_FALSE(d::PatchVertexProgramForFog(container.data(), container.size(), out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fog_patch_tests
