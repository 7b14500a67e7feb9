// Program text of the Direct3D 11 device: every tag of the routing table
// decodes with its kind, characters below 'a' are skipped, hostile texts
// are refused with one log line, and the container checks and the input
// signature cut over the containers Wine's HLSL compiler wrote and over
// damaged copies of them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"
#include "render/device/GpuProgram.h"

namespace orrery::gfx_test::d3d11_program_text_tests {
namespace {

// Tests the way from program text to checked bytes: a tag and letter pairs are decoded, the bytes
// are checked as a container, and the input signature is cut out into a container of its own.
// Texts are made by the encoder or written by hand, while containers are read from fixture files
// and then damaged in place. Most damage is followed by a new signature so that the checksum
// cannot be what refuses it. Refusals are also judged by the log lines gathered in this shared
// vector, which each LogCapture empties when it starts.
std::vector<std::string> gLines;
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}
// Make one just before the call under test: lines logged earlier are dropped, and the hook is
// removed when the scope ends, even if an assertion returns early.
class LogCapture {
 public:
  LogCapture() {
    gLines.clear();
    SetLogLineHook(&RecordLine);
  }
  ~LogCapture() { SetLogLineHook(nullptr); }
};

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream file(std::string(ORRERY_DXBC_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "vs_4_0.dxbc"
// becomes "vs_4_0_dxbc". The cast is needed because isalnum is undefined for negative char values.
std::string CaseName(const std::string& text) {
  std::string name;
  for (const char c : text) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

class ProgramTextTag : public ::testing::TestWithParam<d3d11::ProgramTextTag> {};

TEST_P(ProgramTextTag, DecodesTheBytesAfterItWithItsKind) {
  // 0x00 and 0xff use the lowest and highest value of a half byte, and the zero in the middle
  // would cut the data short if it were handled as a C string.
  const uint8_t bytes[] = {0x44, 0x58, 0x00, 0xff, 0x9c};
  const std::string text = d3d11::EncodeProgramText(GetParam().text, bytes, sizeof(bytes));
  d3d11::DecodedProgramText decoded;
  ASSERT_TRUE(d3d11::DecodeProgramText(text, &decoded));
  EXPECT_EQ(decoded.kind, GetParam().kind);
  EXPECT_EQ(decoded.bytes, std::vector<uint8_t>(std::begin(bytes), std::end(bytes)));
}

TEST_P(ProgramTextTag, IsATagTheShaderLayerRoutesToThisDevice) {
  const GpuProgramTag* tag = FindGpuProgramTag(GetParam().text);
  ASSERT_NE(tag, nullptr);
  // Comparing the text as well makes sure that this very tag was found and not another one that
  // also fits the start of the text.
  EXPECT_STREQ(tag->text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(EveryTag, ProgramTextTag, ::testing::ValuesIn(d3d11::kProgramTextTags),
                         [](const ::testing::TestParamInfo<d3d11::ProgramTextTag>& info) {
                           return CaseName(info.param.text);
                         });

TEST(ProgramText, ATextWithoutATagIsDecodedWholeAsKindNone) {
  d3d11::DecodedProgramText decoded;
  ASSERT_TRUE(d3d11::DecodeProgramText("bcde", &decoded));
  EXPECT_EQ(decoded.kind, d3d11::kBytecodeNone);
  // Each letter is a half byte counted from 'a', the high half first: b and c are 1 and 2, giving
  // 0x12, and d and e give 0x34.
  EXPECT_EQ(decoded.bytes, (std::vector<uint8_t>{0x12, 0x34}));
}

TEST(ProgramText, LineBreaksDigitsAndSpacesBetweenThePairsChangeNothing) {
  const std::vector<uint8_t> container = ReadFixture("vs_4_0.dxbc");
  ASSERT_FALSE(container.empty());
  const std::string plain = d3d11::EncodeProgramText("vs_4_0", container.data(), container.size());
  std::string spread = "vs_4_0";
  // Index 6 is the first character after the six of the tag, which spread already holds.
  for (size_t i = 6; i < plain.size(); ++i) {
    spread.push_back(plain[i]);
    // The three steps are odd, so the insertions fall after even and odd positions alike, 14 and
    // 21 for example, and not just at the ends of pairs.
    if (i % 7 == 0) spread += "\n";
    if (i % 11 == 0) spread += "09 ";
    // The backquote and underscore are the two characters directly below 'a', the edge of what is
    // skipped.
    if (i % 13 == 0) spread += "`_";
  }
  d3d11::DecodedProgramText a, b;
  ASSERT_TRUE(d3d11::DecodeProgramText(plain, &a));
  ASSERT_TRUE(d3d11::DecodeProgramText(spread, &b));
  EXPECT_EQ(a.bytes, container);
  EXPECT_EQ(b.bytes, container);
  EXPECT_TRUE(d3d11::CheckProgramBytes(b.bytes.data(), b.bytes.size()));
}

struct RefusedText {
  const char* name;
  std::string text;
};
class ProgramTextRefused : public ::testing::TestWithParam<RefusedText> {};
TEST_P(ProgramTextRefused, FailsWithOneLogLineAndNoBytes) {
  LogCapture capture;
  d3d11::DecodedProgramText decoded;
  EXPECT_FALSE(d3d11::DecodeProgramText(GetParam().text, &decoded));
  EXPECT_TRUE(decoded.bytes.empty());
  // Exactly one line: a refusal must neither be silent nor be reported again by a second check.
  EXPECT_EQ(gLines.size(), 1u);
}
// The letters end at 'p', which is 15, so 'q' is the first one too large. The byte 0xc3 is
// negative where char is signed and must not pass for a skipped character below 'a'. In the
// breaks-only case everything after the tag is skipped, which leaves no bytes.
INSTANTIATE_TEST_SUITE_P(Hostile, ProgramTextRefused,
                         ::testing::Values(RefusedText{"LetterQ", "vs_4_0abq"}, RefusedText{"LetterZ", "ps_5_0zz"},
                                           RefusedText{"Brace", "vs_4_0ab{a"},
                                           RefusedText{"HighByte", std::string("vs_4_0ab\xc3\xa9")},
                                           RefusedText{"OddLetters", "vs_4_0abc"},
                                           RefusedText{"TagWithoutBytes", "ps_4_0"},
                                           RefusedText{"TagWithOnlyBreaks", "ps_4_0\n\n12 "},
                                           RefusedText{"Empty", ""}),
                         [](const ::testing::TestParamInfo<RefusedText>& info) { return info.param.name; });

class CompilerContainer : public ::testing::TestWithParam<const char*> {};
TEST_P(CompilerContainer, PassesTheChecksAndGivesItsInputSignatureAsOneSignedChunk) {
  const std::vector<uint8_t> container = ReadFixture(GetParam());
  ASSERT_FALSE(container.empty());
  EXPECT_TRUE(d3d11::CheckProgramBytes(container.data(), container.size()));
  std::vector<uint8_t> cut;
  ASSERT_TRUE(d3d11::CutInputSignature(container.data(), container.size(), cut));
  std::vector<d3d11::DxbcChunkView> chunks;
  ASSERT_TRUE(d3d11::ParseDxbcChunks(cut.data(), cut.size(), chunks));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].fourCC, d3d11::kInputSignatureFourCC);
  EXPECT_TRUE(d3d11::HasValidDxbcChecksum(cut.data(), cut.size()));
  d3d11::DxbcChunkView original;
  ASSERT_TRUE(d3d11::FindDxbcChunk(container.data(), container.size(), d3d11::kInputSignatureFourCC, &original));
  // Has to stop the test on a mismatch, because the memcmp below reads original.size bytes from
  // both chunks.
  ASSERT_EQ(chunks[0].size, original.size);
  EXPECT_EQ(std::memcmp(chunks[0].data, original.data, original.size), 0);
}
INSTANTIATE_TEST_SUITE_P(WineCompiled, CompilerContainer,
                         ::testing::Values("vs_4_0.dxbc", "vs_5_0.dxbc", "ps_4_0.dxbc", "ps_4_0_named.dxbc"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return CaseName(info.param); });

// Damage done to a compiled container, each refused by the checks.
struct Damage {
  const char* name;
  void (*apply)(std::vector<uint8_t>&);
};
void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
// Called after a change so that the checksum matches again and the refusal has to come from a
// check of the structure.
void Resign(std::vector<uint8_t>& bytes) { d3d11::SignDxbcContainer(bytes.data(), bytes.size()); }
size_t ProgramChunkOffset(const std::vector<uint8_t>& bytes) {
  d3d11::DxbcChunkView program;
  if (!d3d11::FindDxbcChunk(bytes.data(), bytes.size(), d3d11::kModel4ProgramFourCC, &program)) return 0;
  return static_cast<size_t>(program.data - bytes.data());
}
class DamagedContainer : public ::testing::TestWithParam<Damage> {};
TEST_P(DamagedContainer, IsRefusedWithALogLine) {
  std::vector<uint8_t> container = ReadFixture("vs_4_0.dxbc");
  ASSERT_FALSE(container.empty());
  // The damage functions write at this offset plus 4; with 0 for a missing chunk they would change
  // the container's header instead.
  ASSERT_NE(ProgramChunkOffset(container), 0u);
  GetParam().apply(container);
  LogCapture capture;
  EXPECT_FALSE(d3d11::CheckProgramBytes(container.data(), container.size()));
  EXPECT_FALSE(gLines.empty());
}
// Bytes 4 to 19 of a container are its checksum, so byte 7 lies inside it. That case, the changed
// last byte and the truncation are left unsigned; the others are signed again.
INSTANTIATE_TEST_SUITE_P(
    Hostile, DamagedContainer,
    ::testing::Values(
        Damage{"ChecksumByte", [](std::vector<uint8_t>& b) { b[7] ^= 1; }},
        Damage{"ProgramByteWithoutNewChecksum", [](std::vector<uint8_t>& b) { b[b.size() - 1] ^= 1; }},
        Damage{"ProgramLengthPastItsChunk",
               [](std::vector<uint8_t>& b) {
                 // Offset 4 in the program chunk is the length in tokens, here 16,777,215 of them,
                 // or nearly 64 MiB.
                 PutWord(b, ProgramChunkOffset(b) + 4, 0x00ffffff);
                 Resign(b);
               }},
        Damage{"ProgramLengthBelowTwo",
               [](std::vector<uint8_t>& b) {
                 // The version and length tokens alone make two, so no program can have a length
                 // of 1.
                 PutWord(b, ProgramChunkOffset(b) + 4, 1);
                 Resign(b);
               }},
        Damage{"TotalSizeAboveTheBuffer",
               [](std::vector<uint8_t>& b) {
                 // Byte 24 of the header holds the container's total size, which now claims four
                 // bytes more than the buffer has.
                 PutWord(b, 24, static_cast<uint32_t>(b.size() + 4));
                 Resign(b);
               }},
        Damage{"Truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }},
        Damage{"ChunkOffsetOutside",
               [](std::vector<uint8_t>& b) {
                 // The table of chunk offsets starts at byte 32, so this sends the first chunk far
                 // outside the buffer.
                 PutWord(b, 32, 0x7fffffff);
                 Resign(b);
               }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST(InputSignatureCut, AContainerWithoutAnInputSignatureGivesNone) {
  const uint8_t data[4] = {1, 2, 3, 4};
  // The four bytes are filler and no real signature; what matters is that the container is well
  // formed and its only chunk is of another kind.
  const d3d11::DxbcChunkSource chunk{d3d11::kOutputSignatureFourCC, data, 4};
  std::vector<uint8_t> container, cut;
  ASSERT_TRUE(d3d11::BuildDxbcContainer(&chunk, 1, container));
  LogCapture capture;
  EXPECT_FALSE(d3d11::CutInputSignature(container.data(), container.size(), cut));
  EXPECT_TRUE(cut.empty());
  EXPECT_EQ(gLines.size(), 1u);
}

TEST(InputSignatureCut, ASignatureWhoseCountRunsPastItsChunkIsRefused) {
  std::vector<uint8_t> container = ReadFixture("vs_4_0.dxbc");
  d3d11::DxbcChunkView signature;
  ASSERT_TRUE(d3d11::FindDxbcChunk(container.data(), container.size(), d3d11::kInputSignatureFourCC, &signature));
  PutWord(container, static_cast<size_t>(signature.data - container.data()), 0x10000);
  Resign(container);
  std::vector<uint8_t> cut;
  EXPECT_FALSE(d3d11::CutInputSignature(container.data(), container.size(), cut));
  // The whole-container check must refuse it too, although the checksum is valid again, so a bad
  // signature is caught before anything is cut.
  EXPECT_FALSE(d3d11::CheckProgramBytes(container.data(), container.size()));
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_program_text_tests
