// What the player tells scripts and reports about the machine and the user,
// read from the system's own sources: /proc/meminfo and /proc/cpuinfo, the
// kernel's name and release, the host name, the locale variables, the
// machine id and a per-user id kept in the per-user settings store. Queries
// never fail loudly: they give 0, an empty text or a fixed fallback.
// (The processor count is GetProcessorCount in core/threads/ThreadIds.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

// Language codes given to scripts.
enum SystemLanguage : int32_t {
  kSystemLanguageAfrikaans = 0,
  kSystemLanguageArabic = 1,
  kSystemLanguageBasque = 2,
  kSystemLanguageBelarusian = 3,
  kSystemLanguageBulgarian = 4,
  kSystemLanguageCatalan = 5,
  kSystemLanguageChinese = 6,
  kSystemLanguageCzech = 7,
  kSystemLanguageDanish = 8,
  kSystemLanguageDutch = 9,
  kSystemLanguageEnglish = 10,
  kSystemLanguageEstonian = 11,
  kSystemLanguageFaroese = 12,
  kSystemLanguageFinnish = 13,
  kSystemLanguageFrench = 14,
  kSystemLanguageGerman = 15,
  kSystemLanguageGreek = 16,
  kSystemLanguageHebrew = 17,
  kSystemLanguageHungarian = 18,
  kSystemLanguageIcelandic = 19,
  kSystemLanguageIndonesian = 20,
  kSystemLanguageItalian = 21,
  kSystemLanguageJapanese = 22,
  kSystemLanguageKorean = 23,
  kSystemLanguageLatvian = 24,
  kSystemLanguageLithuanian = 25,
  kSystemLanguageNorwegian = 26,
  kSystemLanguagePolish = 27,
  kSystemLanguagePortuguese = 28,
  kSystemLanguageRomanian = 29,
  kSystemLanguageRussian = 30,
  kSystemLanguageSerboCroatian = 31,
  kSystemLanguageSlovak = 32,
  kSystemLanguageSlovenian = 33,
  kSystemLanguageSpanish = 34,
  kSystemLanguageSwedish = 35,
  kSystemLanguageThai = 36,
  kSystemLanguageTurkish = 37,
  kSystemLanguageUkrainian = 38,
  kSystemLanguageVietnamese = 39,
  kSystemLanguageUnknown = 40,
};

// Fixed texts.
inline constexpr const char* kUnknownProcessorName = "Unknown";
inline constexpr const char* kUnrecognisedSystemText = "Unrecognised OS version";
inline constexpr const char* kComputerNameFallback = "?";
inline constexpr const char* kPerUserGuidFallback = "{00000000-0000-0000-0000-000000000000}";
inline constexpr const char* kPerUserGuidValueName = "per-user-id";
static_assert(std::string_view(kUnknownProcessorName).size() == 7);
static_assert(std::string_view(kUnrecognisedSystemText).size() == 23);
static_assert(std::string_view(kPerUserGuidFallback).size() == 38);

// Total physical memory in megabytes, rounded up; 0 when unknown.
int GetPhysicalMemoryMB();
// ceil(bytes / 1048576).
int MegabytesRoundedUp(uint64_t bytes);
// The MemTotal line of /proc/meminfo in bytes; 0 when absent.
uint64_t ParseMemTotalBytes(std::string_view meminfo);

// "<kernel name> <release> <version> (<machine>)"; the unrecognised text when
// the kernel cannot be asked.
LabeledString GetOperatingSystemText();

// The user's language from the locale variables (LC_ALL, then LC_MESSAGES,
// then LANG, the first one set and not empty). The C and POSIX locales (and
// no locale at all) are English.
SystemLanguage GetSystemLanguage();
// The language of a locale name such as "pt_BR.UTF-8" or "de".
SystemLanguage SystemLanguageFromLocaleName(std::string_view localeName);

// The host name; the fallback text when it is empty or cannot be read.
// Cached after the first call.
LabeledString GetComputerNameUtf8();

// The processor's model name from /proc/cpuinfo with white space collapsed;
// the fixed 7-character text when none is given.
LabeledString GetProcessorName();
// The model name a /proc/cpuinfo text gives (collapsed), or empty.
LabeledString ProcessorNameFromCpuInfo(std::string_view cpuinfo);
// A white-space character is kept only when the output is not empty, it is
// not the last character and the next one is not white space: leading and
// trailing runs go, each inner run becomes its last character.
LabeledString CollapseWhiteSpace(std::string_view text);

// "<processor name>, <memory> MB"; cached.
LabeledString GetProcessorAndMemoryText();

// A per-user id in braces (38 characters), made once and kept in the
// per-user settings store; the fixed fallback when none can be made.
LabeledString GetPerUserGuid();
// A new random id in the same form; the fallback when no random bytes can
// be had.
LabeledString MakeGuidText();

// A 40-digit hexadecimal id of the machine: the SHA-1 digest of the
// machine id (/etc/machine-id), or of the per-user id when the machine has
// none. Cached once made; empty while no digest function is installed.
LabeledString GetDeviceUniqueIdentifier();

// The digest comes from the object-store layer's SHA-1 service, installed at
// start-up.
using Sha1HexDigestFunction = LabeledString (*)(const void* bytes, size_t length);
void SetSha1HexDigestFunction(Sha1HexDigestFunction function);

// Forgets the cached texts (host name, processor text, device id) so that
// the next call reads them again.
void ClearSystemInformationCaches();

}  // namespace orrery
