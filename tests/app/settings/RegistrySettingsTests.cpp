/*
 * Exercises a per-product settings store at three levels: the hash and folder name helpers, the
 * typed get, set and delete calls, and the raw file bytes that are serialized and parsed. Tests
 * that touch the disk share a fixture that installs an identity provider; the company and product
 * names it hands out select the folder, so changing gProduct in mid-test switches stores.
 * RegistrySettingsKey goes beneath the typed calls to plant or inspect raw entries. Forked
 * children act as other programs, either dying in the middle of a write or competing for the same
 * file.
 */
#include <gtest/gtest.h>

#include <thread>

#include <sstream>

#include <chrono>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings/RegistrySettings.h"
#include "app/platform/ApplicationIdentitySource.h"
#include "app/platform/RegistrySettingsStore.h"
#include "core/objects/ReportCapture.h"
#include "../platform/ScopedUserFolders.h"

namespace registry_settings_tests {

using namespace orrery;
using orrery::testing::ScopedUserFolders;

namespace {

// The identity provider is a plain function pointer and can carry no state, so the names it
// reports live in globals. Tests reassign them, and SetUp puts them back so that one test's names
// don't leak into the next.
const char* gCompany = "Test Company";
const char* gProduct = "Test Product";

bool TestIdentity(LabeledString& company, LabeledString& product) {
  company = gCompany;
  product = gProduct;
  return true;
}

class RegistrySettingsTest : public ::testing::Test {
 protected:
  // Runs after folders_ is constructed and before the test body, so the provider is in place by
  // the first settings call.
  void SetUp() override {
    gCompany = "Test Company";
    gProduct = "Test Product";
    SetApplicationIdentityProvider(&TestIdentity);
  }
  // Both hooks are process-wide, so they are cleared here even when a test has replaced or removed
  // them itself.
  void TearDown() override {
    SetApplicationIdentityProvider(nullptr);
    SetRegistryWriteStageHook(nullptr);
  }

  // Recomputed from the globals on each call, so after a test changes gCompany or gProduct this
  // names the new folder, not the one used before.
  std::string Folder() const { return std::string(GetRegistrySettingsFolder(gCompany, gProduct).View()); }
  std::string FilePath() const { return Folder() + "/" + kRegistrySettingsFileName; }

  // Writes a value the way an older writer or another program would.
  void PutRaw(const std::string& name, uint32_t type, std::vector<uint8_t> data) {
    // The key is opened with true because a value is set through it; the read paths pass false. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    RegistrySettingsKey key;
    ASSERT_TRUE(key.Open(Folder(), true));
    ASSERT_TRUE(key.SetValue(name, type, data.data(), data.size()));
  }

  // The caller supplies the key so that it outlives the returned pointer. A missing name gives
  // null. EXPECT is used because ASSERT can't appear in a function that returns a value.
  const RegistryStoredValue* Raw(RegistrySettingsKey& key, const std::string& name) {
    EXPECT_TRUE(key.Open(Folder(), false));
    return key.FindValue(name);
  }

  ScopedUserFolders folders_;
};

}  // namespace

TEST(RegistrySettingNames, HashSignExtendsBytesAboveSeventyF) {
  // The hash starts at 5381, and each byte multiplies it by 33 and then XORs the byte in. For
  // 0xE9, 5381 * 33 = 177573, XORed with the sign-extended 0xFFFFFFE9, gives 4294789708; with an
  // unsigned byte it would be 177484. Names on disk contain this number, so a change here would
  // make stored values unreachable.
  EXPECT_EQ(SettingNameHash(""), 5381u);
  EXPECT_EQ(SettingNameHash("abc"), 193409669u);
  EXPECT_EQ(SettingNameHash("\xE9"), 4294789708u);
  EXPECT_EQ(StoredSettingName(""), "#5381");
  EXPECT_EQ(StoredSettingName("abc"), "abc#193409669");
}

TEST_F(RegistrySettingsTest, ValuesOfEveryKindComeBackExactly) {
  EXPECT_TRUE(RegistrySetInt("count", -123456));
  EXPECT_TRUE(RegistrySetFloat("ratio", 0.1f));
  EXPECT_TRUE(RegistrySetString("title", "Grüße"));
  EXPECT_TRUE(RegistrySetString("empty", ""));
  // The defaults differ from the stored values, so a read that silently fell back would show up.
  EXPECT_EQ(RegistryGetInt("count", 7), -123456);
  EXPECT_EQ(RegistryGetFloat("ratio", 7.0f), 0.1f);
  EXPECT_EQ(RegistryGetString("title", "none"), "Grüße");
  EXPECT_EQ(RegistryGetString("empty", "none"), "");
  EXPECT_TRUE(RegistryHasKey("empty"));
  EXPECT_FALSE(RegistryHasKey("absent"));
  EXPECT_EQ(RegistryGetInt("absent", 42), 42);

  RegistrySettingsKey key;
  const RegistryStoredValue* stored = Raw(key, std::string(StoredSettingName("ratio").View()));
  ASSERT_NE(stored, nullptr);
  // Floats share the DWORD type with integers; the data size of 8 against 4 bytes is what tells
  // them apart.
  EXPECT_EQ(stored->type, kRegistryTypeDword);
  EXPECT_EQ(stored->data.size(), 8u);  // widened to a double
  stored = key.FindValue(StoredSettingName("empty").View());
  ASSERT_NE(stored, nullptr);
  // An empty string is stored as its terminating zero, one byte long. That keeps it distinct from
  // an entry with no data, which reads as the default.
  EXPECT_EQ(stored->data, std::vector<uint8_t>{0});
  EXPECT_EQ(key.FindValue("count"), nullptr);  // writes use the stored name only
}

TEST_F(RegistrySettingsTest, ValuesOfTheWrongTypeOrSizeReadAsTheDefault) {
  std::string intName(StoredSettingName("i").View());
  std::string floatName(StoredSettingName("f").View());
  std::string textName(StoredSettingName("t").View());
  // Eight bytes under the DWORD type is the shape of a float, so the integer read refuses it. The
  // next line is the reverse: 00 00 80 3F is 1.0f in four bytes, but a float must have eight.
  PutRaw(intName, kRegistryTypeDword, {1, 0, 0, 0, 0, 0, 0, 0});
  PutRaw(floatName, kRegistryTypeDword, {0, 0, 0x80, 0x3F});
  PutRaw(textName, kRegistryTypeString, {});
  EXPECT_EQ(RegistryGetInt("i", -1), -1);
  EXPECT_EQ(RegistryGetFloat("f", -1.0f), -1.0f);
  EXPECT_EQ(RegistryGetString("t", "default"), "default");

  // Text is not converted to a number: "5" stays readable as a string while the integer read gives
  // the default.
  PutRaw(intName, kRegistryTypeString, {'5', 0});
  EXPECT_EQ(RegistryGetInt("i", -1), -1);
  EXPECT_EQ(RegistryGetString("i", "d"), "5");
  // Four bytes marked as binary are accepted as an integer, lowest byte first, so the type check
  // is wider than DWORD alone.
  PutRaw(intName, kRegistryTypeBinary, {5, 0, 0, 0});
  EXPECT_EQ(RegistryGetInt("i", -1), 5);
  // A string ends at its first zero byte, so the 'c' behind it is dropped.
  PutRaw(textName, kRegistryTypeString, {'a', 'b', 0, 'c'});
  EXPECT_EQ(RegistryGetString("t", "d"), "ab");
}

TEST_F(RegistrySettingsTest, PlainNamesOfOlderWritersAreReadFoundAndDeleted) {
  PutRaw("volume", kRegistryTypeDword, {9, 0, 0, 0});
  EXPECT_EQ(RegistryGetInt("volume", 0), 9);
  EXPECT_TRUE(RegistryHasKey("volume"));

  // The write goes to the hashed name and the old plain entry stays, so two entries now exist.
  // Reading 3 shows that the hashed name is looked up first and the plain one is a fallback.
  ASSERT_TRUE(RegistrySetInt("volume", 3));
  EXPECT_EQ(RegistryGetInt("volume", 0), 3);
  {
    RegistrySettingsKey key;
    const RegistryStoredValue* plain = Raw(key, "volume");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->data[0], 9);  // left as it was
  }
  // Both entries must go. If only the hashed one were removed, the next read would fall back to
  // the plain entry and the old 9 would reappear.
  RegistryDeleteKey("volume");
  EXPECT_FALSE(RegistryHasKey("volume"));
  RegistrySettingsKey key;
  EXPECT_TRUE(key.Open(Folder(), false));
  EXPECT_TRUE(key.GetValues().empty());
}

TEST_F(RegistrySettingsTest, WithoutApplicationSettingsThereIsNoStore) {
  SetApplicationIdentityProvider(nullptr);
  EXPECT_FALSE(RegistrySetInt("a", 1));
  EXPECT_FALSE(RegistrySetString("a", "x"));
  EXPECT_EQ(RegistryGetInt("a", 5), 5);
  EXPECT_EQ(RegistryGetString("a", "d"), "d");
  EXPECT_FALSE(RegistryHasKey("a"));
  RegistryDeleteKey("a");
  RegistryDeleteAll();
  // None of the calls above, the deletes included, may create a folder when no identity is known.
  EXPECT_FALSE(std::filesystem::exists(folders_.Path("config")));
}

TEST_F(RegistrySettingsTest, DeleteAllRemovesTheProductButNotOtherProducts) {
  ASSERT_TRUE(RegistrySetInt(kScreenWidthSettingName, 1024));
  gProduct = "Other Product";
  ASSERT_TRUE(RegistrySetInt(kScreenWidthSettingName, 640));
  gProduct = "Test Product";
  RegistryDeleteAll();
  // Folder() follows gProduct, which was switched back before the delete, so this checks the
  // deleted product's folder and not the other one.
  EXPECT_FALSE(std::filesystem::exists(Folder()));
  EXPECT_EQ(RegistryGetInt(kScreenWidthSettingName, 0), 0);
  gProduct = "Other Product";
  EXPECT_EQ(RegistryGetInt(kScreenWidthSettingName, 0), 640);
  EXPECT_TRUE(RegistrySetInt(kScreenHeightSettingName, 480));  // a deleted product can be written again
}

TEST_F(RegistrySettingsTest, SettingsFolderIsMadeFromTheNamesAndStaysInsideTheRoot) {
  struct Case {
    const char* name;
    const char* folder;
  };
  // Separators, control characters and a leading dot each become an underscore, and an empty name
  // becomes a single one. Replacing the first dot is enough to disarm "..", since "_." is an
  // ordinary folder name. Bytes of non-ASCII characters pass through.
  for (const Case& c : {Case{"Plain Name", "Plain Name"}, Case{"", "_"}, Case{".", "_"}, Case{"..", "_."},
                        Case{".hidden", "_hidden"}, Case{"a/b\\c", "a_b_c"}, Case{"line\nbreak\x7F", "line_break_"},
                        Case{"Grüße", "Grüße"}}) {
    EXPECT_EQ(SanitizeSettingsFolderName(c.name), c.folder) << c.name;
  }
  std::string longName;
  // 200 two-byte characters make 400 bytes, well over the limit of 255 for one folder name.
  for (int i = 0; i < 200; ++i) longName += "é";
  LabeledString cut = SanitizeSettingsFolderName(longName);
  EXPECT_EQ(cut.Size(), 254u);  // 255 would split a two-byte character

  // Names that would climb out of the root if they were joined to it unchanged. With the slashes
  // replaced, each name stays a single path component, and dots inside it have no special meaning.
  gCompany = "../../..";
  gProduct = "/etc";
  ASSERT_TRUE(RegistrySetInt("x", 1));
  std::string root = folders_.Path("config/") + kRegistrySettingsRootFolderName;
  EXPECT_EQ(Folder(), root + "/_._.._../_etc");
  EXPECT_TRUE(std::filesystem::exists(Folder() + "/" + kRegistrySettingsFileName));
  EXPECT_EQ(GetRegistryIdentityFolder(), root + "/" + kRegistryIdentityFolderName);
}

TEST_F(RegistrySettingsTest, ADamagedFileIsReportedOnceReadsAsEmptyAndIsMovedAsideByTheNextWrite) {
  ASSERT_TRUE(RegistrySetInt("kept", 1));
  // The temporary stream closes at the end of this statement, so the damaged bytes are in the file
  // before the reads below.
  std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << "ORRYSETS garbage that is not a settings file";
  orrery::testing::ReportCapture reports;
  EXPECT_EQ(RegistryGetInt("kept", -1), -1);
  EXPECT_FALSE(RegistryHasKey("kept"));
  // Two reads met the damaged file but produced one report. The count is checked again after the
  // write, which must not report the same damage a second time.
  EXPECT_EQ(reports.CountContaining("damaged"), 1u);
  EXPECT_NE(reports.Reports()[0].text.find(FilePath()), std::string::npos);

  ASSERT_TRUE(RegistrySetInt("fresh", 2));
  EXPECT_EQ(RegistryGetInt("fresh", -1), 2);
  EXPECT_TRUE(std::filesystem::exists(FilePath() + kRegistryDamagedSuffix));
  EXPECT_EQ(reports.CountContaining("damaged"), 1u);
}

TEST_F(RegistrySettingsTest, EachDamagedFileIsKeptUpToAFewCopiesAndTheOldestMakesRoom) {
  // Damaged again and again: every damaged file is kept, each under its own
  // name, and only the oldest copy gives way once all names are taken.
  auto copyPath = [&](int number) {
    return FilePath() + kRegistryDamagedSuffix + (number > 1 ? "-" + std::to_string(number) : std::string());
  };
  // One round more than there are copy names, so the last round has to push out the oldest copy.
  // In each round the read finds the damage and the following write moves the file aside and
  // starts a good one.
  for (int round = 1; round <= kRegistryDamagedCopies + 1; ++round) {
    ASSERT_TRUE(RegistrySetInt("kept", round));
    std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << "ORRYSETS damaged round " << round;
    ASSERT_EQ(RegistryGetInt("kept", -1), -1);
    ASSERT_TRUE(RegistrySetInt("fresh", round));
    // Distinct modification times for the oldest-copy rule.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto read = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  };
  // Round 1 went to the first name and was replaced by the last round; the
  // other rounds keep their own copies.
  EXPECT_EQ(read(copyPath(1)), "ORRYSETS damaged round " + std::to_string(kRegistryDamagedCopies + 1));
  for (int number = 2; number <= kRegistryDamagedCopies; ++number)
    EXPECT_EQ(read(copyPath(number)), "ORRYSETS damaged round " + std::to_string(number)) << number;
  EXPECT_FALSE(std::filesystem::exists(copyPath(kRegistryDamagedCopies + 1)));
}

TEST(RegistrySettingsFile, DamagedContentsAreRejected) {
  RegistryValueMap values;
  values["a"] = RegistryStoredValue{kRegistryTypeDword, {1, 2, 3, 4}};
  values["bb"] = RegistryStoredValue{kRegistryTypeString, {'x', 0}};
  std::vector<uint8_t> good;
  SerializeRegistryValues(values, good);
  RegistryValueMap parsed;
  LabeledString problem;
  ASSERT_TRUE(ParseRegistryValues(good.data(), good.size(), parsed, problem));
  EXPECT_EQ(parsed, values);

  // Rewrites the checksum so that only the named damage remains.
  auto resealed = [](std::vector<uint8_t> bytes) {
    // The checksum covers all bytes but the last four, where it is stored lowest byte first.
    uint32_t crc = RegistryFileChecksum(bytes.data(), bytes.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Ten bytes end inside the 16-byte header, before the count at offset 12.
  cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 10)});
  std::vector<uint8_t> magic = good;
  magic[0] = 'X';
  cases.push_back({"bad magic", resealed(magic)});
  std::vector<uint8_t> version = good;
  version[8] = 2;
  cases.push_back({"unknown version", resealed(version)});
  std::vector<uint8_t> flipped = good;
  flipped[20] ^= 1;
  // Not resealed, unlike the other altered copies: here the stale checksum is itself the damage to
  // be found.
  cases.push_back({"checksum", flipped});
  std::vector<uint8_t> count = good;
  // The count field is stored lowest byte first, so these two bytes raise it from 2 to 65535, far
  // more entries than the file has bytes for.
  count[12] = 0xFF;
  count[13] = 0xFF;
  cases.push_back({"count too large", resealed(count)});
  std::vector<uint8_t> fewer = good;
  // With a count of 1 the entry for "bb" is left over between the last counted entry and the
  // checksum.
  fewer[12] = 1;
  cases.push_back({"trailing bytes", resealed(fewer)});
  std::vector<uint8_t> length = good;
  length[16] = 0xF0;
  cases.push_back({"value past the end", resealed(length)});
  // The same value twice.
  RegistryValueMap one;
  one["a"] = RegistryStoredValue{kRegistryTypeDword, {1, 2, 3, 4}};
  std::vector<uint8_t> single;
  SerializeRegistryValues(one, single);
  // Joins the header and entry of a one-value file with a second copy of that entry, which spans
  // offset 16 up to the checksum. The count becomes 2, and four placeholder bytes make room for
  // the checksum that resealed fills in.
  std::vector<uint8_t> doubled(single.begin(), single.end() - 4);
  doubled.insert(doubled.end(), single.begin() + 16, single.end() - 4);
  doubled[12] = 2;
  doubled.insert(doubled.end(), {0, 0, 0, 0});
  cases.push_back({"duplicate name", resealed(doubled)});
  for (const Case& c : cases) {
    // Cleared per case so that a message from the previous case can't satisfy the check below.
    // parsed is deliberately left alone: it still holds the two good values at first, so finding
    // it empty shows that a failed parse clears its output.
    problem.Clear();
    EXPECT_FALSE(ParseRegistryValues(c.bytes.data(), c.bytes.size(), parsed, problem)) << c.what;
    EXPECT_FALSE(problem.Empty()) << c.what;
    EXPECT_TRUE(parsed.empty()) << c.what;
  }
}

TEST(RegistrySettingsFile, EveryCutAndEveryChangedByteIsHandled) {
  RegistryValueMap values;
  values["name"] = RegistryStoredValue{kRegistryTypeString, {'v', 'a', 'l', 0}};
  values["n"] = RegistryStoredValue{kRegistryTypeDword, {1, 0, 0, 0}};
  std::vector<uint8_t> good;
  SerializeRegistryValues(values, good);
  RegistryValueMap parsed;
  LabeledString problem;
  for (size_t size = 0; size < good.size(); ++size) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(ParseRegistryValues(cut.data(), cut.size(), parsed, problem)) << size;
  }
  // Changed bytes with a matching checksum, so that the structure checks see them.
  for (size_t i = 0; i + 4 < good.size(); ++i) {
    for (uint8_t value : {uint8_t{0}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      std::vector<uint8_t> changed = good;
      changed[i] = value;
      uint32_t crc = RegistryFileChecksum(changed.data(), changed.size() - 4);
      for (int k = 0; k < 4; ++k) changed[changed.size() - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
      // Either outcome is valid: a new byte inside a name or its data can still form a good file,
      // and the replacement may equal the original byte. What must hold is that success yields no
      // more than the two original entries and failure yields none.
      if (ParseRegistryValues(changed.data(), changed.size(), parsed, problem)) {
        EXPECT_LE(parsed.size(), 2u);
      } else {
        EXPECT_TRUE(parsed.empty());
      }
    }
  }
}

namespace {
RegistryWriteStage gKillStage = RegistryWriteStage::kTemporaryFilePartlyWritten;
void KillSelfAtTheChosenStage(RegistryWriteStage stage) {
  // SIGKILL can't be caught, so no destructor or cleanup code runs and the files stay exactly as
  // they were at that stage.
  if (stage == gKillStage) raise(SIGKILL);
}
}  // namespace

TEST_F(RegistrySettingsTest, AProcessKilledDuringAWriteLeavesThePreviousValues) {
  for (RegistryWriteStage stage :
       {RegistryWriteStage::kTemporaryFilePartlyWritten, RegistryWriteStage::kTemporaryFileComplete}) {
    ASSERT_TRUE(RegistrySetInt("a", 1));
    ASSERT_TRUE(RegistrySetString("b", "before"));
    std::string largeText(100000, 'z');
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Set after the fork, so the stage and the hook change only in the child's memory and the
      // parent's later writes run to the end.
      gKillStage = stage;
      SetRegistryWriteStageHook(&KillSelfAtTheChosenStage);
      RegistrySetString("b", largeText);
      // _exit skips the static destructors and test teardown inherited from the parent. Reaching
      // it would also fail the test, as the parent expects death by signal.
      _exit(0);  // not reached: the hook kills the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(RegistryGetInt("a", 0), 1);
    EXPECT_EQ(RegistryGetString("b", ""), "before");
    auto leftovers = [&] {
      int count = 0;
      for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
        count += entry.path().filename().string().find(kRegistryTemporarySuffix) != std::string::npos ? 1 : 0;
      }
      return count;
    };
    // The unfinished temporary file is still there, and the reads above ignored it.
    EXPECT_EQ(leftovers(), 1);
    // The next write completes and clears what the killed one left.
    ASSERT_TRUE(RegistrySetString("b", "after"));
    EXPECT_EQ(RegistryGetString("b", ""), "after");
    EXPECT_EQ(leftovers(), 0);
  }
}

TEST_F(RegistrySettingsTest, WritersInSeveralProcessesLoseNoValues) {
  constexpr int kProcesses = 4;
  constexpr int kValuesEach = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      for (int i = 0; i < kValuesEach; ++i) {
        // The write comes before "&& ok", so later values are still attempted after one has
        // failed, and a single failure still makes the exit status 1.
        ok = RegistrySetInt("p" + std::to_string(p) + "v" + std::to_string(i), i) && ok;
      }
      // Without leaving here the child would continue the outer loop and fork children of its own.
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kValuesEach; ++i) {
      // All 4 * 15 = 60 values must be present. A writer that saved over another's update from an
      // outdated copy would make some read as -1, a default that no writer stores.
      EXPECT_EQ(RegistryGetInt("p" + std::to_string(p) + "v" + std::to_string(i), -1), i);
    }
  }
}

}  // namespace registry_settings_tests
