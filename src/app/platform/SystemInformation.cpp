/*
 * Gathers facts about the machine and user as text or numbers: memory, processor, system version,
 * language, host name and persistent ids. The sources are /proc and /etc files, environment
 * variables and system calls, with a fallback value for most failures. Parsing is kept apart from
 * reading, so the parsers work on any text handed to them. Host name, processor text and device
 * identifier are remembered in one locked cache until ClearSystemInformationCaches; the rest is
 * read anew on each call. The device identifier also needs a digest function, set through
 * SetSha1HexDigestFunction beforehand.
 */
#include "app/platform/SystemInformation.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/platform/RegistrySettingsStore.h"
#include "core/text/FormatString.h"
#include "core/text/GuidText.h"
#include "core/text/StringUtilities.h"
#include "core/threads/PlatformMutex.h"

namespace orrery {

namespace {

std::atomic<Sha1HexDigestFunction> gSha1HexDigest{nullptr};

// `lock` guards all the other fields. The two flags mark a text as already worked out; the device
// identifier has none, and an empty text there means not known yet.
struct SystemInformationCache {
  PlatformMutex lock;
  LabeledString computerName;
  bool hasComputerName = false;
  LabeledString processorAndMemory;
  bool hasProcessorAndMemory = false;
  LabeledString deviceIdentifier;
};

SystemInformationCache& Cache() {
  // Never deleted, so the cache stays usable for code that runs while static objects are being
  // destroyed at exit.
  static SystemInformationCache* cache = new SystemInformationCache();
  return *cache;
}

// A small text file of the system (a /proc or /etc file), up to maxBytes;
// empty when it cannot be read.
std::string ReadSystemTextFile(const char* path, size_t maxBytes = 1 << 20) {
  int handle = ::open(path, O_RDONLY | O_CLOEXEC);
  if (handle < 0) return std::string();
  std::string text;
  char buffer[4096];
  // Reads until the end instead of asking for the size first, since /proc files report a size of
  // 0. The last block may overshoot maxBytes, and the excess is cut off below.
  while (text.size() < maxBytes) {
    ssize_t n = ::read(handle, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(handle);
  if (text.size() > maxBytes) text.resize(maxBytes);
  return text;
}

// The cast is needed because std::isspace is undefined for negative values, which a plain char
// above 127 can have.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The value of the first "key : value" line whose key is `key`.
bool FindKeyedLine(std::string_view text, std::string_view key, std::string_view& value) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (TrimSpaces(line.substr(0, colon)) == key) {
      value = line.substr(colon + 1);
      return true;
    }
  }
  return false;
}

struct LanguageCode {
  const char* code;
  SystemLanguage language;
};

// ISO 639 codes, two letters (and the few three-letter and older codes still
// seen in locale names).
constexpr LanguageCode kLanguageCodes[] = {
    {"af", kSystemLanguageAfrikaans},  {"ar", kSystemLanguageArabic},       {"eu", kSystemLanguageBasque},
    {"be", kSystemLanguageBelarusian}, {"bg", kSystemLanguageBulgarian},    {"ca", kSystemLanguageCatalan},
    {"zh", kSystemLanguageChinese},    {"cs", kSystemLanguageCzech},        {"da", kSystemLanguageDanish},
    {"nl", kSystemLanguageDutch},      {"en", kSystemLanguageEnglish},      {"et", kSystemLanguageEstonian},
    {"fo", kSystemLanguageFaroese},    {"fi", kSystemLanguageFinnish},      {"fr", kSystemLanguageFrench},
    {"de", kSystemLanguageGerman},     {"el", kSystemLanguageGreek},        {"he", kSystemLanguageHebrew},
    {"iw", kSystemLanguageHebrew},     {"hu", kSystemLanguageHungarian},    {"is", kSystemLanguageIcelandic},
    {"id", kSystemLanguageIndonesian}, {"in", kSystemLanguageIndonesian},   {"it", kSystemLanguageItalian},
    {"ja", kSystemLanguageJapanese},   {"ko", kSystemLanguageKorean},       {"lv", kSystemLanguageLatvian},
    {"lt", kSystemLanguageLithuanian}, {"no", kSystemLanguageNorwegian},    {"nb", kSystemLanguageNorwegian},
    {"nn", kSystemLanguageNorwegian},  {"pl", kSystemLanguagePolish},       {"pt", kSystemLanguagePortuguese},
    {"ro", kSystemLanguageRomanian},   {"ru", kSystemLanguageRussian},      {"sr", kSystemLanguageSerboCroatian},
    {"hr", kSystemLanguageSerboCroatian}, {"bs", kSystemLanguageSerboCroatian}, {"sh", kSystemLanguageSerboCroatian},
    {"sk", kSystemLanguageSlovak},     {"sl", kSystemLanguageSlovenian},    {"es", kSystemLanguageSpanish},
    {"sv", kSystemLanguageSwedish},    {"th", kSystemLanguageThai},         {"tr", kSystemLanguageTurkish},
    {"uk", kSystemLanguageUkrainian},  {"vi", kSystemLanguageVietnamese},
};

// Writes the bytes in the order they are stored, as 38 characters with upper-case digits and
// braces, the form IsGuidText accepts.
LabeledString FormatGuid(const uint8_t bytes[16]) {
  return FormatString("{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0], bytes[1],
                      bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                      bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

bool IsGuidText(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits after the opening brace put the dashes at 9, 14, 19 and
    // 24. Lower-case digits pass as well.
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

std::string MachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    // The trimmed view points into a temporary string, so it is copied into `id` within the same
    // statement.
    std::string id(TrimSpaces(ReadSystemTextFile(path, 256)));
    if (!id.empty()) return id;
  }
  return std::string();
}

}  // namespace

int MegabytesRoundedUp(uint64_t bytes) {
  // Dividing first and adding 1 for a remainder cannot overflow, unlike adding 1048575 beforehand.
  // 1048577 bytes give 2, and 0 gives 0.
  uint64_t megabytes = bytes / 1048576u + (bytes % 1048576u != 0 ? 1 : 0);
  return megabytes > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(megabytes);
}

// "MemTotal: 16384 kB" gives 16777216 bytes. A number without a unit is taken as bytes; a missing
// line, missing digits, another unit or a number too large gives 0.
uint64_t ParseMemTotalBytes(std::string_view meminfo) {
  std::string_view value;
  if (!FindKeyedLine(meminfo, "MemTotal", value)) return 0;
  value = TrimSpaces(value);
  uint64_t kilobytes = 0;
  size_t i = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    // Leaves room for one more digit and for the later multiplication: below this limit, kilobytes
    // * 10 + 9 is at most UINT64_MAX / 1024.
    if (kilobytes > (UINT64_MAX / 1024 - 9) / 10) return 0;
    kilobytes = kilobytes * 10 + static_cast<uint64_t>(value[i] - '0');
  }
  if (i == 0) return 0;
  std::string_view unit = TrimSpaces(value.substr(i));
  if (unit != "kB" && !unit.empty()) return 0;
  return unit.empty() ? kilobytes : kilobytes * 1024u;
}

int GetPhysicalMemoryMB() { return MegabytesRoundedUp(ParseMemTotalBytes(ReadSystemTextFile("/proc/meminfo"))); }

LabeledString GetOperatingSystemText() {
  utsname names{};
  if (::uname(&names) != 0) return LabeledString(kUnrecognisedSystemText);
  return FormatString("%s %s %s (%s)", names.sysname, names.release, names.version, names.machine);
}

SystemLanguage SystemLanguageFromLocaleName(std::string_view localeName) {
  // Keeps only the language part: "pt_BR.UTF-8" becomes "pt" and "C.UTF-8" becomes "c". A name
  // without any of these separators is used whole.
  size_t end = localeName.find_first_of("_.@-");
  std::string code(localeName.substr(0, end));
  for (char& c : code) c = AsciiToLower(c);
  // The plain C and POSIX locales, and an empty code, count as English; a code missing from the
  // table gives kSystemLanguageUnknown instead.
  if (code.empty() || code == "c" || code == "posix") return kSystemLanguageEnglish;
  for (const LanguageCode& entry : kLanguageCodes) {
    if (code == entry.code) return entry.language;
  }
  return kSystemLanguageUnknown;
}

SystemLanguage GetSystemLanguage() {
  // The order of precedence POSIX sets for message locales. The first variable that is not empty
  // decides, even when its language turns out to be unknown.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return SystemLanguageFromLocaleName(value);
  }
  return kSystemLanguageEnglish;
}

LabeledString GetComputerNameUtf8() {
  SystemInformationCache& cache = Cache();
  PlatformMutexLock lock(cache.lock);
  if (!cache.hasComputerName) {
    char name[1024];
    if (::gethostname(name, sizeof(name)) == 0) {
      // gethostname need not terminate a name it had to cut short.
      name[sizeof(name) - 1] = '\0';
      cache.computerName = name;
    }
    // The fallback is remembered too, so a failed lookup is not tried again until the caches are
    // cleared.
    if (cache.computerName.Empty()) cache.computerName = kComputerNameFallback;
    cache.hasComputerName = true;
  }
  return cache.computerName;
}

// Drops white space at both ends and keeps the last character of each inner run: "  A \t B " gives
// "A B". A space is written only when text precedes it and the very next character is not white
// space.
LabeledString CollapseWhiteSpace(std::string_view text) {
  LabeledString out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!IsSpace(c)) {
      out.PushBack(c);
    } else if (!out.Empty() && i + 1 < text.size() && !IsSpace(text[i + 1])) {
      out.PushBack(c);
    }
  }
  return out;
}

// The order of the keys outweighs the order of the lines: "model name" is tried over the whole
// text before "Hardware" is looked at. Only the first line of each key counts, and a blank value
// there moves on to the next key.
LabeledString ProcessorNameFromCpuInfo(std::string_view cpuinfo) {
  for (std::string_view key : {std::string_view("model name"), std::string_view("Model Name"),
                               std::string_view("cpu model"), std::string_view("Hardware"),
                               std::string_view("Processor")}) {
    std::string_view value;
    if (FindKeyedLine(cpuinfo, key, value)) {
      LabeledString name = CollapseWhiteSpace(value);
      if (!name.Empty()) return name;
    }
  }
  return LabeledString();
}

LabeledString GetProcessorName() {
  LabeledString name = ProcessorNameFromCpuInfo(ReadSystemTextFile("/proc/cpuinfo"));
  if (name.Empty()) name = kUnknownProcessorName;
  return name;
}

LabeledString GetProcessorAndMemoryText() {
  SystemInformationCache& cache = Cache();
  PlatformMutexLock lock(cache.lock);
  if (!cache.hasProcessorAndMemory) {
    // Worked out with the cache lock held; neither of the two functions called here takes that
    // lock itself.
    cache.processorAndMemory = FormatString("%s, %d MB", GetProcessorName().CStr(), GetPhysicalMemoryMB());
    cache.hasProcessorAndMemory = true;
  }
  return cache.processorAndMemory;
}

LabeledString MakeGuidText() {
  uint8_t bytes[16];
  const Guid guid = NewGuid();
  std::memcpy(bytes, guid.words, sizeof(bytes));
  // A random (version 4, variant 1) id.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the top two to 10: FF becomes BF, so the fourth group starts
  // with 8, 9, A or B.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return FormatGuid(bytes);
}

// Returns the stored id when it is a well-formed GUID text; otherwise it makes a new one and tries
// to store it in its place. When the key cannot be opened nothing is kept, and each call makes an
// id afresh.
LabeledString GetPerUserGuid() {
  LabeledString folder = GetRegistryIdentityFolder();
  RegistrySettingsKey key;
  if (!folder.Empty() && key.Open(folder.View(), true)) {
    const RegistryStoredValue* stored = key.FindValue(kPerUserGuidValueName);
    if (stored != nullptr && stored->type == kRegistryTypeString && !stored->data.empty()) {
      const char* text = reinterpret_cast<const char*>(stored->data.data());
      // The length is bounded by the stored size, as the data need not end in a zero byte.
      std::string_view id(text, strnlen(text, stored->data.size()));
      if (IsGuidText(id)) return LabeledString(id);
    }
  }
  LabeledString id = MakeGuidText();
  if (id == kPerUserGuidFallback) return id;
  if (key.IsOpen()) {
    std::string bytes(id.View());
    bytes.push_back('\0');
    // Kept for the next run; this run uses the id even when it cannot be kept.
    key.SetValue(kPerUserGuidValueName, kRegistryTypeString, bytes.data(), bytes.size());
  }
  return id;
}

// Digests the machine id or, without one, the per-user GUID. Reading and digesting happen with the
// lock released, so two threads may both do the work; the first result stored wins and both return
// it.
LabeledString GetDeviceUniqueIdentifier() {
  SystemInformationCache& cache = Cache();
  {
    PlatformMutexLock lock(cache.lock);
    if (!cache.deviceIdentifier.Empty()) return cache.deviceIdentifier;
  }
  Sha1HexDigestFunction digest = gSha1HexDigest.load(std::memory_order_acquire);
  // Nothing is cached here, so a call made after a digest function has been set still gets an
  // identifier.
  if (digest == nullptr) return LabeledString();
  std::string text = MachineId();
  if (text.empty()) text = std::string(GetPerUserGuid().View());
  LabeledString identifier = digest(text.data(), text.size());
  PlatformMutexLock lock(cache.lock);
  if (cache.deviceIdentifier.Empty()) cache.deviceIdentifier = identifier;
  return cache.deviceIdentifier;
}

// An identifier already cached stays as it is; only ClearSystemInformationCaches makes the new
// function take effect for it.
void SetSha1HexDigestFunction(Sha1HexDigestFunction function) {
  gSha1HexDigest.store(function, std::memory_order_release);
}

void ClearSystemInformationCaches() {
  SystemInformationCache& cache = Cache();
  PlatformMutexLock lock(cache.lock);
  // The text has to go together with its flag: GetComputerNameUtf8 falls back only when the text
  // is empty, so an old name left here would survive a failed lookup.
  cache.computerName.Clear();
  cache.hasComputerName = false;
  cache.processorAndMemory.Clear();
  cache.hasProcessorAndMemory = false;
  cache.deviceIdentifier.Clear();
}

}  // namespace orrery
