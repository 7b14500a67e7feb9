/*
 * Pins down the bits per pixel and stencil bits reported for Direct3D 9 formats, and the texts
 * given for its error codes. The bit-count tests install CountErrors as the report listener just
 * around the call and then read gErrors, the counter they share, so each check has to clear it
 * first. A listed format must answer without an error report, while an unlisted one must report
 * exactly one error and still return a number. The error-text tests walk the table by index and
 * then try codes outside it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/log/Log.h"
#include "gfx/d3d/d3d9/D3D9ErrorText.h"
#include "gfx/d3d/d3d9/D3D9Formats.h"

namespace d3d9_formats_tests {

using namespace orrery;
using namespace orrery::d3d9;

namespace {

int gErrors = 0;
void CountErrors(const LabeledString&, int32_t, const char*, int32_t, ReportFlags flags, InstanceId, int32_t) {
  // Only reports that carry the error flag count, so a warning or plain message raised during the
  // lookup would not fail a test.
  if (flags & kReportError) ++gErrors;
}

struct BitsCase {
  const char* name;
  Format format;
  int32_t bits;
};

class D3D9FormatBitsTable : public ::testing::TestWithParam<BitsCase> {};

}  // namespace

TEST_P(D3D9FormatBitsTable, GivesTheFormatsBitsWithoutAnError) {
  gErrors = 0;
  SetReportListenerHook(&CountErrors);
  EXPECT_EQ(D3D9FormatBits(GetParam().format), GetParam().bits);
  // The listener is global, so it is taken out before the test ends. The check above is an EXPECT
  // and not an ASSERT: a wrong bit count does not return early and leave the hook installed.
  SetReportListenerHook(nullptr);
  EXPECT_EQ(gErrors, 0);
}

// Sizes are bits per pixel as stored. DXT1 packs 16 pixels into 8 bytes, which gives 64 / 16 = 4,
// and DXT3 and DXT5 use 16 bytes, which gives 8. R8G8B8 is expected as 32 and not 24, and format 0
// and the NULL format take no storage at all.
INSTANTIATE_TEST_SUITE_P(
    EveryEntry, D3D9FormatBitsTable,
    ::testing::Values(BitsCase{"None", 0, 0}, BitsCase{"Null", FourCC('N', 'U', 'L', 'L'), 0},
                    BitsCase{"Dxt1", FourCC('D', 'X', 'T', '1'), 4}, BitsCase{"A8", 28, 8}, BitsCase{"L8", 50, 8},
                    BitsCase{"Dxt3", FourCC('D', 'X', 'T', '3'), 8}, BitsCase{"Dxt5", FourCC('D', 'X', 'T', '5'), 8},
                    BitsCase{"R5G6B5", 23, 16}, BitsCase{"X1R5G5B5", 24, 16}, BitsCase{"A1R5G5B5", 25, 16},
                    BitsCase{"A4R4G4B4", 26, 16}, BitsCase{"X4R4G4B4", 30, 16}, BitsCase{"A8L8", 51, 16},
                    BitsCase{"D16Lockable", 70, 16}, BitsCase{"D15S1", 73, 16}, BitsCase{"D16", 80, 16},
                    BitsCase{"L16", 81, 16}, BitsCase{"R16F", 111, 16}, BitsCase{"Df16", FourCC('D', 'F', '1', '6'), 16},
                    BitsCase{"R8G8B8", 20, 32}, BitsCase{"A8R8G8B8", 21, 32}, BitsCase{"X8R8G8B8", 22, 32},
                    BitsCase{"A2B10G10R10", 31, 32}, BitsCase{"A8B8G8R8", 32, 32}, BitsCase{"A2R10G10B10", 35, 32},
                    BitsCase{"D24S8", 75, 32}, BitsCase{"D24X8", 77, 32}, BitsCase{"D24X4S4", 79, 32},
                    BitsCase{"R32F", 114, 32}, BitsCase{"Df24", FourCC('D', 'F', '2', '4'), 32},
                    BitsCase{"Intz", FourCC('I', 'N', 'T', 'Z'), 32}, BitsCase{"Rawz", FourCC('R', 'A', 'W', 'Z'), 32},
                    BitsCase{"A16B16G16R16F", 113, 64}, BitsCase{"A32B32G32R32F", 116, 128}),
    [](const ::testing::TestParamInfo<BitsCase>& info) { return std::string(info.param.name); });

TEST(D3D9FormatBits, AnUnlistedFormatIsReportedAndCountsAs32) {
  for (Format format : {Format{27}, Format{36}, Format{71}, FourCC('A', 'T', 'I', '1')}) {
    // Clearing the count for every format keeps one that reports twice from hiding another that
    // stays silent.
    gErrors = 0;
    SetReportListenerHook(&CountErrors);
    EXPECT_EQ(D3D9FormatBits(format), 32) << format;
    SetReportListenerHook(nullptr);
    EXPECT_EQ(gErrors, 1) << format;
  }
}

TEST(D3D9FormatBits, StencilBitsOfTheDepthFormats) {
  EXPECT_EQ(D3D9StencilBits(kFormatD15S1), 1);
  EXPECT_EQ(D3D9StencilBits(kFormatD24S8), 8);
  EXPECT_EQ(D3D9StencilBits(kFormatD24X4S4), 4);
  for (Format other : {kFormatD16, kFormatD24X8, kFormatD32, kFormatIntz, kFormatA8R8G8B8, Format{0}})
    EXPECT_EQ(D3D9StencilBits(other), 0) << other;
}

TEST(D3D9ErrorText, TwentySevenDistinctTextsEachNamingItsCode) {
  // The loop below relies on this count, so a mismatch stops the test here.
  ASSERT_EQ(D3D9ErrorTextCount(), 27);
  std::set<Result> codes;
  std::set<std::string> texts;
  for (int32_t i = 0; i < D3D9ErrorTextCount(); ++i) {
    const Result code = D3D9ErrorTextCode(i);
    // Sets drop duplicates, so a code or text listed twice would leave 26 entries and fail the
    // size checks after the loop.
    codes.insert(code);
    const std::string text = D3D9ErrorText(code);
    texts.insert(text);
    // The code's own name leads its text: upper case and underscores.
    const std::string name = text.substr(0, text.find(' '));
    EXPECT_GE(name.size(), 4u) << text;
    // If a text has no space, the name is the whole text, and this check still rejects it as soon
    // as it holds a lower-case letter or punctuation.
    EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789"), std::string::npos) << text;
  }
  EXPECT_EQ(codes.size(), 27u);
  EXPECT_EQ(texts.size(), 27u);
  EXPECT_NE(std::string(D3D9ErrorText(kErrDeviceLost)).find("D3DERR_DEVICELOST"), std::string::npos);
  EXPECT_NE(std::string(D3D9ErrorText(kErrDeviceNotReset)).find("D3DERR_DEVICENOTRESET"), std::string::npos);
}

TEST(D3D9ErrorText, AnyOtherCodeComesOutAsANumber) {
  EXPECT_NE(std::string(D3D9ErrorText(static_cast<Result>(0x8876ABCDu))).find("0x8876ABCD"), std::string::npos);
  // The number is padded to eight upper-case hexadecimal digits: 42 is 0x2A and comes out as
  // 0x0000002A.
  EXPECT_NE(std::string(D3D9ErrorText(42)).find("0x0000002A"), std::string::npos);
}

}  // namespace d3d9_formats_tests
