/*
 * Checks the facts reported about the machine and user: memory, processor, language, system and
 * computer names, and two identifiers. Parsing functions get fixed texts with exact answers, while
 * functions that read the real machine are held to loose rules, such as not being empty. Locale
 * variables, user folders and the digest function are shared by the whole process, so tests that
 * depend on them set them first. The device identifier is also cached, so that cache is cleared
 * before and after its test.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "ScopedUserFolders.h"
#include "app/platform/RegistrySettingsStore.h"
#include "app/platform/SystemInformation.h"

namespace system_information_tests {

using namespace orrery;
using orrery::testing::ScopedEnvironmentVariable;
using orrery::testing::ScopedUserFolders;

TEST(SystemInformation, MemoryIsRoundedUpToWholeMegabytes) {
  EXPECT_EQ(MegabytesRoundedUp(4294967296ull), 4096);
  // One byte more than 4096 times 1048576 already counts as a further megabyte.
  EXPECT_EQ(MegabytesRoundedUp(4294967297ull), 4097);
  EXPECT_EQ(MegabytesRoundedUp(0), 0);
  EXPECT_EQ(MegabytesRoundedUp(1), 1);
  EXPECT_EQ(ParseMemTotalBytes("MemFree:  10 kB\nMemTotal:       16318412 kB\n"), 16318412ull * 1024);
  EXPECT_EQ(ParseMemTotalBytes("MemFree: 10 kB\n"), 0u);
  EXPECT_EQ(ParseMemTotalBytes("MemTotal: lots\n"), 0u);
  // Too large for 64 bits, and so answered with zero like a missing or unreadable amount.
  EXPECT_EQ(ParseMemTotalBytes("MemTotal: 99999999999999999999999 kB\n"), 0u);
  EXPECT_GT(GetPhysicalMemoryMB(), 0);
}

TEST(SystemInformation, ProcessorNameHasItsWhiteSpaceCollapsed) {
  struct Case {
    const char* text;
    const char* collapsed;
  };
  // A run of white space shrinks to its last character, not to a plain space: space, tab, space
  // gives a space, but space, tab gives the tab. Leading and trailing runs vanish.
  for (const Case& c : {Case{"  Intel(R)   Core(TM)  ", "Intel(R) Core(TM)"}, Case{"a \t b", "a b"},
                        Case{"a \tb", "a\tb"}, Case{"   ", ""}, Case{"plain", "plain"}}) {
    EXPECT_EQ(CollapseWhiteSpace(c.text), c.collapsed) << c.text;
  }
  const char* cpuinfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:   Example   CPU  @ 2.00GHz  \nflags\t: sse\n";
  EXPECT_EQ(ProcessorNameFromCpuInfo(cpuinfo), "Example CPU @ 2.00GHz");
  EXPECT_EQ(ProcessorNameFromCpuInfo("processor : 0\n"), "");
  EXPECT_FALSE(GetProcessorName().Empty());
  LabeledString text = GetProcessorAndMemoryText();
  EXPECT_NE(text.View().find(" MB"), std::string_view::npos);
  EXPECT_EQ(GetProcessorAndMemoryText(), text);
}

TEST(SystemInformation, LanguageComesFromTheLocaleName) {
  struct Case {
    const char* locale;
    SystemLanguage language;
  };
  // Letter case, the encoding and a modifier such as @latin do not change these answers. C, POSIX
  // and an empty name count as English, while an unrecognised language is unknown.
  for (const Case& c : {Case{"de_DE.UTF-8", kSystemLanguageGerman}, Case{"pt_BR", kSystemLanguagePortuguese},
                        Case{"nb_NO.UTF-8", kSystemLanguageNorwegian}, Case{"sr@latin", kSystemLanguageSerboCroatian},
                        Case{"zh_CN.GB2312", kSystemLanguageChinese}, Case{"EN_us", kSystemLanguageEnglish},
                        Case{"C", kSystemLanguageEnglish}, Case{"POSIX", kSystemLanguageEnglish},
                        Case{"C.UTF-8", kSystemLanguageEnglish}, Case{"", kSystemLanguageEnglish},
                        Case{"xx_YY", kSystemLanguageUnknown}, Case{"kw_GB", kSystemLanguageUnknown}}) {
    EXPECT_EQ(SystemLanguageFromLocaleName(c.locale), c.language) << c.locale;
  }
  // Three different languages, so the answer tells which variable was used: LC_ALL before
  // LC_MESSAGES before LANG. An empty value is passed over like a missing one, and English is left
  // when none is set.
  ScopedEnvironmentVariable all("LC_ALL", "fr_FR.UTF-8");
  ScopedEnvironmentVariable messages("LC_MESSAGES", "ja_JP.UTF-8");
  ScopedEnvironmentVariable lang("LANG", "ru_RU.UTF-8");
  EXPECT_EQ(GetSystemLanguage(), kSystemLanguageFrench);
  all.Set("");
  EXPECT_EQ(GetSystemLanguage(), kSystemLanguageJapanese);
  messages.Set(nullptr);
  EXPECT_EQ(GetSystemLanguage(), kSystemLanguageRussian);
  lang.Set(nullptr);
  EXPECT_EQ(GetSystemLanguage(), kSystemLanguageEnglish);
}

TEST(SystemInformation, SystemTextsAreNeverEmpty) {
  EXPECT_EQ(GetOperatingSystemText().View().substr(0, 5), "Linux");
  EXPECT_FALSE(GetComputerNameUtf8().Empty());
}

namespace {
// The 38 characters are two braces, 32 hexadecimal digits and four dashes; the dashes at 9, 14, 19
// and 24 split the digits into 8, 4, 4, 4 and 12.
bool IsGuid(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    // The cast keeps isxdigit defined for bytes that are negative as char.
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}
}  // namespace

TEST(SystemInformation, PerUserGuidIsMadeOnceAndKept) {
  ScopedUserFolders folders;
  LabeledString first = GetPerUserGuid();
  EXPECT_TRUE(IsGuid(first.View())) << first.CStr();
  EXPECT_EQ(first[15], '4');  // a random id
  EXPECT_EQ(GetPerUserGuid(), first);
  EXPECT_TRUE(std::filesystem::exists(std::string(GetRegistryIdentityFolder().View()) + "/" +
                                      kRegistrySettingsFileName));
  EXPECT_NE(MakeGuidText(), MakeGuidText());

  // A stored id that is not one is replaced.
  RegistrySettingsKey key;
  ASSERT_TRUE(key.Open(GetRegistryIdentityFolder().View(), true));
  // Five bytes: the four letters and the terminator.
  ASSERT_TRUE(key.SetValue(kPerUserGuidValueName, kRegistryTypeString, "junk", 5));
  LabeledString replaced = GetPerUserGuid();
  EXPECT_TRUE(IsGuid(replaced.View()));
  EXPECT_NE(replaced, first);
  EXPECT_EQ(GetPerUserGuid(), replaced);
}

namespace {
int gDigestCalls = 0;
// Stands in for SHA-1: 40 hexadecimal digits that depend on the input.
LabeledString FakeDigest(const void* bytes, size_t length) {
  ++gDigestCalls;
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
  char text[41];
  // Takes the 64-bit value four bits at a time, lowest first. After 16 digits it starts again, so
  // digit 16 equals digit 0.
  for (int i = 0; i < 40; ++i) text[i] = "0123456789abcdef"[(h >> ((i % 16) * 4)) & 0xF];
  text[40] = '\0';
  return LabeledString(text);
}
}  // namespace

TEST(SystemInformation, DeviceIdentifierIsTheSameOnEveryCall) {
  ScopedUserFolders folders;
  ClearSystemInformationCaches();
  SetSha1HexDigestFunction(nullptr);
  // This empty answer must not be cached, or the call made once a digest is set would return it
  // again.
  EXPECT_TRUE(GetDeviceUniqueIdentifier().Empty());
  SetSha1HexDigestFunction(&FakeDigest);
  gDigestCalls = 0;
  LabeledString id = GetDeviceUniqueIdentifier();
  EXPECT_EQ(id.Size(), 40u);
  EXPECT_EQ(GetDeviceUniqueIdentifier(), id);
  EXPECT_EQ(gDigestCalls, 1);
  // Leaves neither the fake digest nor its cached identifier to later tests in this process.
  SetSha1HexDigestFunction(nullptr);
  ClearSystemInformationCaches();
}

}  // namespace system_information_tests
