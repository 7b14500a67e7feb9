// The shader container: its layout as written, the readers over sound and
// hostile buffers, the signature writer and the fog element, and the
// checksum against the containers Wine's HLSL compiler signed (fixtures
// written by the seed tool) and against OpenSSL's MD5 block function.
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"

namespace orrery::gfx_test::dxbc_container_tests {
namespace {

using d3d11::DxbcChunkSource;
using d3d11::DxbcChunkView;
using d3d11::DxbcSignatureElement;

// Shared by RecordLine, which appends, LogCapture, which empties it, and the tests, which count
// its entries to check how many lines a refusal logs. The contents outlive a capture and stay
// until the next one starts.
std::vector<std::string> gLines;
// Formats into a fixed buffer, so a message of more than 511 characters is cut but still counts as
// one line. The first argument is ignored.
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}

// Counts log lines for one scope. Tests declare it after building their input, so that only what
// the readers under test log is counted.
class LogCapture {
 public:
  // The list is emptied before the hook goes in, so lines left by an earlier test do not reach
  // this test's count.
  LogCapture() {
    gLines.clear();
    SetLogLineHook(&RecordLine);
  }
  // Clears the hook instead of putting back an earlier one, so captures must not be nested: the
  // end of the inner one would silence the outer one.
  ~LogCapture() { SetLogLineHook(nullptr); }
};

// memcpy lets the offset be unaligned, which a cast pointer would not. The bytes are taken in host
// order, so the expected values hold on a little-endian machine. The caller must make sure that at
// + 4 lies within the vector.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
// Overwrites four bytes in place and does not grow the vector, so the offset must already be
// inside it.
void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

// Builds a container from pairs of tag and data, and fails the test if the writer refuses them.
// EXPECT is used because gtest's ASSERT macros need a function returning void.
std::vector<uint8_t> Container(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks) {
  std::vector<DxbcChunkSource> sources;
  // The binding must stay a reference: the sources keep pointers to the chunk bytes, and with a
  // copy per turn they would dangle by the time the container is built.
  for (const auto& [fourCC, data] : chunks)
    sources.push_back(DxbcChunkSource{fourCC, data.data(), static_cast<uint32_t>(data.size())});
  std::vector<uint8_t> out;
  EXPECT_TRUE(d3d11::BuildDxbcContainer(sources.data(), sources.size(), out));
  return out;
}

TEST(DxbcContainer, OneChunkOfFourBytesIsFortyEightBytesWithItsOffsetAtThirtySix) {
  const std::vector<uint8_t> container = Container({{0x54534554, {1, 2, 3, 4}}});
  // 32 bytes of header, one 4-byte offset, 8 bytes of chunk header and 4 of data make 48. The
  // chunk starts right after the offset table, at 32 + 4 = 36.
  ASSERT_EQ(container.size(), 48u);
  EXPECT_EQ(Word(container, 0), d3d11::kDxbcFourCC);
  // Words 20, 24 and 28 are the version, the total size and the chunk count. The 16 bytes between
  // the first word and these hold the checksum.
  EXPECT_EQ(Word(container, 20), 1u);
  EXPECT_EQ(Word(container, 24), 48u);
  EXPECT_EQ(Word(container, 28), 1u);
  EXPECT_EQ(Word(container, 32), 36u);
  EXPECT_EQ(Word(container, 36), 0x54534554u);
  EXPECT_EQ(Word(container, 40), 4u);
  EXPECT_EQ(Word(container, 44), 0x04030201u);
  EXPECT_TRUE(d3d11::HasValidDxbcChecksum(container.data(), container.size()));
}

TEST(DxbcContainer, ChunksFollowOneAnotherAndAreFoundByTheirOffsets) {
  const std::vector<uint8_t> container =
      Container({{d3d11::kInputSignatureFourCC, {0, 0, 0, 0, 8, 0, 0, 0}},
                 {d3d11::kOutputSignatureFourCC, {0, 0, 0, 0, 8, 0, 0, 0}},
                 {d3d11::kModel4ProgramFourCC, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}}});
  // The header, three offsets, three chunk headers and the data: 32 + 12 + 24 + 28 = 96.
  EXPECT_EQ(container.size(), 32u + 12 + 3 * 8 + 8 + 8 + 12);
  std::vector<DxbcChunkView> chunks;
  ASSERT_TRUE(d3d11::ParseDxbcChunks(container.data(), container.size(), chunks));
  ASSERT_EQ(chunks.size(), 3u);
  // The table ends at 32 + 3 * 4 = 44, where the first chunk starts; the next ones follow after 8
  // bytes of header and 8 of data, at 60 and 76. A view's data pointer skips the chunk header and
  // points into the container itself, so the container must outlive its views.
  EXPECT_EQ(chunks[0].data, container.data() + 44 + 8);
  EXPECT_EQ(chunks[1].data, container.data() + 60 + 8);
  EXPECT_EQ(chunks[2].data, container.data() + 76 + 8);
  EXPECT_EQ(chunks[2].size, 12u);
  DxbcChunkView program;
  ASSERT_TRUE(d3d11::FindDxbcChunk(container.data(), container.size(), d3d11::kModel4ProgramFourCC, &program));
  EXPECT_EQ(program.data, chunks[2].data);
  // The container holds a model 4 program, and a search for the model 5 tag must not accept it in
  // its place.
  EXPECT_FALSE(d3d11::FindDxbcChunk(container.data(), container.size(), d3d11::kModel5ProgramFourCC, nullptr));
}

// One replacement for the container's first word. The name becomes part of the test's name, so it
// must be unique in the list and made of letters and digits.
struct FirstWordCase {
  const char* name;
  uint32_t word;
};
class DxbcFirstWord : public ::testing::TestWithParam<FirstWordCase> {};
TEST_P(DxbcFirstWord, AnyOtherThanTheContainersIsRefused) {
  std::vector<uint8_t> container = Container({{d3d11::kModel4ProgramFourCC, {1, 2, 3, 4}}});
  PutWord(container, 0, GetParam().word);
  LogCapture capture;
  DxbcChunkView chunk;
  EXPECT_FALSE(d3d11::FindDxbcChunk(container.data(), container.size(), d3d11::kModel4ProgramFourCC, &chunk));
  std::vector<DxbcChunkView> chunks;
  EXPECT_FALSE(d3d11::ParseDxbcChunks(container.data(), container.size(), chunks));
  EXPECT_TRUE(chunks.empty());
  // One line from the search and one from the parser: each of them checks the first word itself.
  EXPECT_EQ(gLines.size(), 2u);
}
INSTANTIATE_TEST_SUITE_P(Cases, DxbcFirstWord,
                         ::testing::Values(FirstWordCase{"Zero", 0}, FirstWordCase{"Reversed", 0x44584243},
                                           FirstWordCase{"OneBitOff", 0x43425845},
                                           FirstWordCase{"ProgramChunk", 0x52444853}),
                         [](const auto& info) { return std::string(info.param.name); });

// Hostile containers: each damages one field of a sound three-chunk
// container (or cuts the buffer), and every reader refuses it with one line.
struct DamageCase {
  const char* name;
  // Changes the container in place and may shorten it. A plain function pointer is enough because
  // the lambdas in the list capture nothing.
  void (*damage)(std::vector<uint8_t>&);
};
// The damage cases rely on this layout: offsets stored at 32, 36 and 40, chunks at 44, 60 and 76,
// and 92 bytes in total. A change to the chunks or their sizes means checking the numbers in the
// cases again.
std::vector<uint8_t> SoundContainer() {
  return Container({{d3d11::kInputSignatureFourCC, {0, 0, 0, 0, 8, 0, 0, 0}},
                    {d3d11::kOutputSignatureFourCC, {0, 0, 0, 0, 8, 0, 0, 0}},
                    {d3d11::kModel4ProgramFourCC, {1, 0, 0, 0, 2, 0, 0, 0}}});
}
class DxbcDamage : public ::testing::TestWithParam<DamageCase> {};
TEST_P(DxbcDamage, IsRefusedWithOneLine) {
  std::vector<uint8_t> container = SoundContainer();
  GetParam().damage(container);
  // The damaged bytes are copied into a buffer of exactly their size, so an
  // address build sees any read past it.
  std::vector<uint8_t> exact(container.begin(), container.end());
  LogCapture capture;
  std::vector<DxbcChunkView> chunks;
  EXPECT_FALSE(d3d11::ParseDxbcChunks(exact.data(), exact.size(), chunks));
  // Some cases damage the last chunk, after two sound ones, so a failed parse must not leave the
  // chunks it had already read in the list.
  EXPECT_TRUE(chunks.empty());
  EXPECT_EQ(gLines.size(), 1u);
}
// Several values sit just past a limit or would wrap in 32 bits. A count of 0x40000000 times 4
// bytes is 0 in 32 bits. An offset of 92 - 4 = 88 leaves 4 bytes for an 8-byte chunk header. The
// last chunk's data starts at 84 with 8 bytes left, so a size of 9 is one too many. The huge size
// gives 44 + 8 + 0xFFFFFFFC, which wraps to 48 and would seem to lie inside the container.
INSTANTIATE_TEST_SUITE_P(
    Cases, DxbcDamage,
    ::testing::Values(
        DamageCase{"ShorterThanTheHeader", [](std::vector<uint8_t>& c) { c.resize(31); }},
        DamageCase{"TotalSizeBeyondTheBuffer", [](std::vector<uint8_t>& c) { PutWord(c, 24, Word(c, 24) + 1); }},
        DamageCase{"TotalSizeBelowTheHeader", [](std::vector<uint8_t>& c) { PutWord(c, 24, 12); }},
        DamageCase{"BufferCutBeforeTheEnd", [](std::vector<uint8_t>& c) { c.resize(c.size() - 4); }},
        DamageCase{"ChunkCountBeyondTheBytesLeft", [](std::vector<uint8_t>& c) { PutWord(c, 28, 0x40000000); }},
        DamageCase{"ChunkCountOneTooMany", [](std::vector<uint8_t>& c) { PutWord(c, 28, 30); }},
        DamageCase{"OffsetBeyondTheContainer", [](std::vector<uint8_t>& c) { PutWord(c, 36, 0xFFFFFFF0u); }},
        DamageCase{"OffsetLeavingNoRoomForTheChunkHeader",
                   [](std::vector<uint8_t>& c) { PutWord(c, 40, static_cast<uint32_t>(c.size()) - 4); }},
        DamageCase{"DataSizeReachingPastTheContainer",
                   [](std::vector<uint8_t>& c) { PutWord(c, Word(c, 40) + 4, 9); }},
        DamageCase{"HugeDataSize", [](std::vector<uint8_t>& c) { PutWord(c, Word(c, 32) + 4, 0xFFFFFFFCu); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Model 4 and model 5 programs count as one kind, so the model 5 chunk at index 5 replaces the
// model 4 chunk at index 1. The results are indices into the given vector, and a chunk of another
// kind, as at index 3, still takes up an index.
TEST(DxbcContainer, TheLastOfEachKindWinsAndAllThreeAreNeeded) {
  // Null data is enough here because the choice rests on the tags; a lookup that read the chunk
  // bytes would fail in this test.
  auto chunk = [](uint32_t fourCC) { return DxbcChunkView{fourCC, nullptr, 0}; };
  std::vector<DxbcChunkView> chunks = {chunk(d3d11::kInputSignatureFourCC), chunk(d3d11::kModel4ProgramFourCC),
                                       chunk(d3d11::kOutputSignatureFourCC), chunk(0x46454452),
                                       chunk(d3d11::kInputSignatureFourCC), chunk(d3d11::kModel5ProgramFourCC)};
  d3d11::DxbcProgramChunks found;
  ASSERT_TRUE(d3d11::FindProgramChunks(chunks, &found));
  EXPECT_EQ(found.inputSignature, 4u);
  EXPECT_EQ(found.outputSignature, 2u);
  EXPECT_EQ(found.program, 5u);
  // Leaves out one of the three kinds in turn; the two that remain must not be enough.
  for (size_t leave = 0; leave < 3; ++leave) {
    const uint32_t kinds[3] = {d3d11::kInputSignatureFourCC, d3d11::kOutputSignatureFourCC,
                               d3d11::kModel4ProgramFourCC};
    std::vector<DxbcChunkView> two;
    for (size_t k = 0; k < 3; ++k)
      if (k != leave) two.push_back(chunk(kinds[k]));
    EXPECT_FALSE(d3d11::FindProgramChunks(two, &found)) << "without kind " << leave;
  }
}

// Derives both masks from the component count as the writer expects them. The component type keeps
// its default, which the round trip below expects to read back as a 32-bit float.
DxbcSignatureElement Element(const char* name, uint32_t index, uint32_t reg, int32_t components, bool output) {
  DxbcSignatureElement element;
  element.name = name;
  element.semanticIndex = index;
  element.registerIndex = reg;
  element.mask = d3d11::SignatureMaskFor(components);
  // For an input the second mask equals the first, for an output it is the complement within four
  // bits: two components give 0x3, with 0x3 or 0xC as the second mask.
  element.secondMask = d3d11::SignatureSecondMaskFor(element.mask, output);
  return element;
}

TEST(DxbcSignature, TwoElementsOfEightCharacterNamesTakeSeventyFourBytesPaddedToSeventySix) {
  const std::vector<DxbcSignatureElement> elements = {Element("TEXCOORD", 0, 0, 4, true),
                                                      Element("TEXCOORD", 1, 1, 2, true)};
  const std::vector<uint8_t> data = d3d11::WriteDxbcSignatureData(elements);
  // 8 bytes of header and two elements of 24 end at 56. Each name takes 9 bytes with its zero, so
  // the names end at 74 and two bytes of 0xAB pad to a multiple of four. The equal names are
  // written twice, not shared.
  ASSERT_EQ(data.size(), 76u);
  EXPECT_EQ(data[74], 0xAB);
  EXPECT_EQ(data[75], 0xAB);
  EXPECT_EQ(Word(data, 0), 2u);
  EXPECT_EQ(Word(data, 4), 8u);
  EXPECT_EQ(Word(data, 8), 56u);       // first name right after the elements
  EXPECT_EQ(Word(data, 8 + 24), 65u);  // the second after the first's zero
  // Within an element the mask is the byte at 20 and the second mask the byte at 21; the elements
  // themselves start at 8 and 32.
  EXPECT_EQ(data[8 + 20], 0xF);
  EXPECT_EQ(data[8 + 21], 0x0);  // output: the complement of xyzw
  EXPECT_EQ(data[32 + 20], 0x3);
  EXPECT_EQ(data[32 + 21], 0xC);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 56)), "TEXCOORD");
  std::vector<DxbcSignatureElement> read;
  ASSERT_TRUE(d3d11::ReadDxbcSignature(DxbcChunkView{d3d11::kOutputSignatureFourCC, data.data(), 76}, read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].name, "TEXCOORD");
  EXPECT_EQ(read[1].semanticIndex, 1u);
  EXPECT_EQ(read[1].registerIndex, 1u);
  EXPECT_EQ(read[1].componentType, d3d11::kComponentTypeFloat32);
}

struct SignatureDamageCase {
  const char* name;
  // Works on the bare signature data, without a chunk header, so offsets count from the element
  // count at 0.
  void (*damage)(std::vector<uint8_t>&);
};
class DxbcSignatureDamage : public ::testing::TestWithParam<SignatureDamageCase> {};
TEST_P(DxbcSignatureDamage, IsRefusedWithOneLineByTheReaderAndTheFogExtension) {
  // The sound data is 40 bytes: 8 of header, 24 for the element, 6 for the name with its zero and
  // 2 of padding. The cases are set against that size; a count of 2, for example, would need 8 +
  // 48 = 56 bytes.
  std::vector<uint8_t> data = d3d11::WriteDxbcSignatureData({Element("COLOR", 0, 0, 4, false)});
  GetParam().damage(data);
  // A copy of exactly the damaged size, so that a read past the end leaves the allocation and can
  // be caught by an address checker.
  const std::vector<uint8_t> exact(data.begin(), data.end());
  LogCapture capture;
  std::vector<DxbcSignatureElement> read;
  const DxbcChunkView view{d3d11::kInputSignatureFourCC, exact.data(), static_cast<uint32_t>(exact.size())};
  EXPECT_FALSE(d3d11::ReadDxbcSignature(view, read));
  std::vector<uint8_t> extended;
  EXPECT_FALSE(d3d11::AddSignatureElement(view, false, extended));
  EXPECT_TRUE(extended.empty());
  // One line from the reader and one from the extension, which must refuse the same damage by
  // itself and leave its output empty.
  EXPECT_EQ(gLines.size(), 2u);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, DxbcSignatureDamage,
    ::testing::Values(
        SignatureDamageCase{"ShorterThanItsHeader", [](std::vector<uint8_t>& d) { d.resize(6); }},
        SignatureDamageCase{"CountBeyondTheChunk", [](std::vector<uint8_t>& d) { PutWord(d, 0, 2); }},
        SignatureDamageCase{"HugeCount", [](std::vector<uint8_t>& d) { PutWord(d, 0, 0xFFFFFFFFu); }},
        SignatureDamageCase{"ArrayOffsetPastTheChunk", [](std::vector<uint8_t>& d) { PutWord(d, 4, 4096); }},
        SignatureDamageCase{"NameOffsetPastTheChunk", [](std::vector<uint8_t>& d) { PutWord(d, 8, 4096); }},
        SignatureDamageCase{"NameOffsetAtTheChunksEnd",
                            [](std::vector<uint8_t>& d) { PutWord(d, 8, static_cast<uint32_t>(d.size())); }},
        SignatureDamageCase{"UnterminatedName",
                            [](std::vector<uint8_t>& d) {
                              // The name starts at 8 + 24 = 32. Filling from there to the end also
                              // removes its zero and the padding, so a search for the terminator
                              // must stop at the chunk's size.
                              for (size_t i = 32; i < d.size(); ++i) d[i] = 'A';
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

// Both directions are run because the new element's second mask depends on them. The view carries
// the input tag in both passes, so the direction has to come from the output argument.
TEST(DxbcSignature, TheFogElementGoesToRegisterFourteenWithTheNamesMovedByOneElement) {
  for (const bool output : {false, true}) {
    const std::vector<DxbcSignatureElement> elements = {Element("POSITION", 0, 0, 4, output),
                                                        Element("TEXCOORD", 3, 2, 2, output)};
    const std::vector<uint8_t> data = d3d11::WriteDxbcSignatureData(elements);
    std::vector<uint8_t> extended;
    ASSERT_TRUE(d3d11::AddSignatureElement(
        DxbcChunkView{d3d11::kInputSignatureFourCC, data.data(), static_cast<uint32_t>(data.size())}, output,
        extended));
    // The signature grows by 24 bytes for the element and 4 for its name. Here 76 becomes 104.
    ASSERT_EQ(extended.size(), data.size() + 28);
    EXPECT_EQ(Word(extended, 0), 3u);
    // The new element goes in at the end of the element array, in front of the names, so each
    // stored name offset must grow by 24 or it would point at the wrong bytes.
    EXPECT_EQ(Word(extended, 8), Word(data, 8) + 24);
    EXPECT_EQ(Word(extended, 32), Word(data, 32) + 24);
    // The third element starts at 8 + 2 * 24 = 56, and its first word is its name offset. The name
    // goes after the old data, padding included: 76 + 24 = 100.
    EXPECT_EQ(Word(extended, 56), data.size() + 24);
    std::vector<DxbcSignatureElement> read;
    ASSERT_TRUE(d3d11::ReadDxbcSignature(
        DxbcChunkView{d3d11::kInputSignatureFourCC, extended.data(), static_cast<uint32_t>(extended.size())}, read));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].name, "POSITION");
    EXPECT_EQ(read[1].name, "TEXCOORD");
    EXPECT_EQ(read[1].semanticIndex, 3u);
    EXPECT_EQ(read[2].name, d3d11::kFogSemanticName);
    EXPECT_EQ(read[2].registerIndex, 14u);
    EXPECT_EQ(read[2].componentType, d3d11::kComponentTypeFloat32);
    EXPECT_EQ(read[2].mask, 1);
    // One component gives mask 1; an output stores its complement, 0xF without 1, which is 14.
    EXPECT_EQ(read[2].secondMask, output ? 14 : 1);
  }
}

// The limit is on the highest register in use: 13 leaves room, while 15 is refused as well as 14,
// even though no element sits in 14 itself then.
TEST(DxbcSignature, TheFogElementIsRefusedWhenRegisterFourteenIsTaken) {
  for (const uint32_t highest : {13u, 14u, 15u}) {
    const std::vector<uint8_t> data =
        d3d11::WriteDxbcSignatureData({Element("A", 0, 0, 4, false), Element("B", 0, highest, 1, false)});
    std::vector<uint8_t> extended;
    LogCapture capture;
    EXPECT_EQ(d3d11::AddSignatureElement(
                  DxbcChunkView{d3d11::kInputSignatureFourCC, data.data(), static_cast<uint32_t>(data.size())}, false,
                  extended),
              highest == 13u)
        << "highest register " << highest;
    // Success must be silent, and a refusal logs one line.
    EXPECT_EQ(gLines.size(), highest == 13u ? 0u : 1u);
  }
}

// The checksum's last block computed here with OpenSSL's MD5 block
// function, as the rule says: the bit count at the block's front, the
// remainder with its end marker after it (or in a block of their own from
// 56 bytes on), and the byte count times two plus one at its end.
std::array<uint8_t, 16> ChecksumThroughOpenSsl(const std::vector<uint8_t>& container) {
  MD5_CTX context;
  MD5_Init(&context);
  // Skips the first word and the 16 checksum bytes, so the sum does not depend on its own stored
  // value. The input must have at least 20 bytes, or the length below would wrap.
  const uint8_t* input = container.data() + 20;
  const size_t length = container.size() - 20;
  size_t at = 0;
  // The block function is called directly because MD5_Final would add the standard padding, which
  // places the length differently.
  for (; at + 64 <= length; at += 64) MD5_Transform(&context, input + at);
  const size_t rest = length - at;
  uint8_t block[64] = {};
  // For 180 checksummed bytes these are 1440 and 361.
  const uint32_t bits = static_cast<uint32_t>(length * 8), tail = static_cast<uint32_t>(length * 2 + 1);
  // The last block has to hold 4 bytes of bit count, the remainder, one marker byte and 4 bytes of
  // tail, so at most 55 bytes of remainder fit. From 56 on, the remainder and its marker get a
  // block of their own.
  if (rest >= 56) {
    std::memcpy(block, input + at, rest);
    block[rest] = 0x80;
    MD5_Transform(&context, block);
    // The final block must then hold zeros between its two counts; left-over input bytes would
    // change the sum.
    std::memset(block, 0, 64);
  } else {
    std::memcpy(block + 4, input + at, rest);
    block[4 + rest] = 0x80;
  }
  std::memcpy(block, &bits, 4);
  std::memcpy(block + 60, &tail, 4);
  MD5_Transform(&context, block);
  std::array<uint8_t, 16> out;
  // The digest is the four state words in order, read straight from the context since MD5_Final is
  // not used.
  std::memcpy(out.data(), &context.A, 4);
  std::memcpy(out.data() + 4, &context.B, 4);
  std::memcpy(out.data() + 8, &context.C, 4);
  std::memcpy(out.data() + 12, &context.D, 4);
  return out;
}

class DxbcChecksumRemainder : public ::testing::TestWithParam<uint32_t> {};
TEST_P(DxbcChecksumRemainder, AgreesWithTheBlockFunctionOfOpenSsl) {
  // A container of one chunk whose checksummed length (from offset 20) has
  // the given remainder modulo 64, over two whole blocks and more.
  const uint32_t remainder = GetParam();
  // These 24 bytes are checksummed in addition to the chunk's data.
  const uint32_t fixed = 12 + 4 + 8;  // version, size, count; offset; chunk header
  // Picks a data size so that 24 + data leaves the wanted remainder. For 52, 220 % 64 = 28 gives
  // 156 data bytes, and 24 + 156 = 180 = 2 * 64 + 52.
  const uint32_t data = (128 + remainder - fixed + 64) % 64 + 128;
  std::vector<uint8_t> bytes(data);
  // The factor is odd and there are fewer than 256 bytes, so no value repeats and a skipped or
  // swapped byte changes the input to the sum.
  for (uint32_t i = 0; i < data; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::vector<uint8_t> container = Container({{0x54534554, bytes}});
  // Guards the size calculation above: if the container's layout changed, the cases would
  // otherwise miss their remainders unnoticed.
  ASSERT_EQ((container.size() - 20) % 64, remainder % 64);
  const std::array<uint8_t, 16> ours = d3d11::ComputeDxbcChecksum(container.data(), container.size());
  EXPECT_EQ(ours, ChecksumThroughOpenSsl(container));
  // The checksum the writer stored at offset 4 must be the same one, computed again now that the
  // field is filled.
  EXPECT_EQ(0, std::memcmp(container.data() + 4, ours.data(), 16));
}
// The checksummed length is 24 + data, a multiple of 4: 52 and 56 lie on
// both sides of the marker's room, 0 and 60 at the ends. (55 and 56 for
// byte lengths are the readers' concern only through the fixtures below.)
INSTANTIATE_TEST_SUITE_P(Cases, DxbcChecksumRemainder, ::testing::Values(0u, 52u, 56u, 60u),
                         [](const auto& info) { return "Remainder" + std::to_string(info.param); });

// 55 is the last remainder that fits in the final block, with 4 + 55 + 1 = 60 bytes before the
// tail; 56 is the first to need another block. Container lengths are multiples of four and cannot
// reach 55, so plain buffers are used, with no header to match.
TEST(DxbcChecksum, ByteLengthsOfFiftyFiveAndFiftySixModuloSixtyFourAgreeWithOpenSsl) {
  // Checksums are over whole containers, but the rule is over any length:
  // buffers of 20 + 64k + 55 and + 56 bytes.
  for (const size_t remainder : {size_t{55}, size_t{56}}) {
    // With no whole block before it, the remainder is the entire input, and the loop over whole
    // blocks must not run.
    for (const size_t blocks : {size_t{0}, size_t{2}}) {
      std::vector<uint8_t> bytes(20 + 64 * blocks + remainder);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
      EXPECT_EQ(d3d11::ComputeDxbcChecksum(bytes.data(), bytes.size()), ChecksumThroughOpenSsl(bytes))
          << remainder << " after " << blocks << " blocks";
    }
  }
}

// Containers Wine's HLSL compiler wrote and signed (the seed tool's
// output): our checksum reproduces each, and our readers find their
// program chunks and read their signatures.
std::vector<uint8_t> ReadFixture(const std::string& name) {
  // Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that
  // cannot be opened gives an empty vector, which the size check in the test turns into a failure
  // naming the fixture.
  std::ifstream file(std::string(ORRERY_DXBC_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
class DxbcCompilerFixture : public ::testing::TestWithParam<const char*> {};
TEST_P(DxbcCompilerFixture, OurChecksumIsTheCompilers) {
  const std::vector<uint8_t> container = ReadFixture(GetParam());
  ASSERT_GT(container.size(), 32u) << GetParam();
  std::array<uint8_t, 16> stored;
  std::memcpy(stored.data(), container.data() + 4, 16);
  // The stored checksum comes from another writer, so this compares our rule with an independent
  // result, not with our own output.
  EXPECT_EQ(d3d11::ComputeDxbcChecksum(container.data(), container.size()), stored);
  std::vector<DxbcChunkView> chunks;
  ASSERT_TRUE(d3d11::ParseDxbcChunks(container.data(), container.size(), chunks));
  d3d11::DxbcProgramChunks found;
  ASSERT_TRUE(d3d11::FindProgramChunks(chunks, &found));
  std::vector<DxbcSignatureElement> inputs, outputs;
  EXPECT_TRUE(d3d11::ReadDxbcSignature(chunks[found.inputSignature], inputs));
  EXPECT_TRUE(d3d11::ReadDxbcSignature(chunks[found.outputSignature], outputs));
  // Outputs must be present, while an empty input signature is accepted as long as it can be read.
  EXPECT_FALSE(outputs.empty());
  // Rebuilt from only its signatures and program, the container is one our
  // writer signs the same way as the compiler's.
  const DxbcChunkSource kept[3] = {
      {chunks[found.inputSignature].fourCC, chunks[found.inputSignature].data, chunks[found.inputSignature].size},
      {chunks[found.outputSignature].fourCC, chunks[found.outputSignature].data, chunks[found.outputSignature].size},
      {chunks[found.program].fourCC, chunks[found.program].data, chunks[found.program].size}};
  // The kept sources point into the fixture's bytes, so the rebuilt container goes into a vector
  // of its own.
  std::vector<uint8_t> rebuilt;
  ASSERT_TRUE(d3d11::BuildDxbcContainer(kept, 3, rebuilt));
  EXPECT_EQ(d3d11::ComputeDxbcChecksum(rebuilt.data(), rebuilt.size()), ChecksumThroughOpenSsl(rebuilt));
}
INSTANTIATE_TEST_SUITE_P(Cases, DxbcCompilerFixture,
                         ::testing::Values("vs_4_0.dxbc", "ps_4_0.dxbc", "vs_5_0.dxbc", "ps_4_0_level_9_3.dxbc",
                                           "ps_4_0_named.dxbc"),
                         [](const auto& info) {
                           // gtest parameter names may not hold dots or underscores, so the
                           // extension is cut off at the first dot and underscores become x:
                           // ps_4_0_level_9_3.dxbc turns into psx4x0xlevelx9x3. File names that
                           // differ only in what is cut or replaced would clash.
                           std::string name = info.param;
                           name = name.substr(0, name.find('.'));
                           for (char& c : name)
                             if (c == '_') c = 'x';
                           return name;
                         });

}  // namespace
}  // namespace orrery::gfx_test::dxbc_container_tests
