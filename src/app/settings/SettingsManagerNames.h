// Fixed texts of the global settings managers (application settings, build
// list, quality levels): stored type names of their records, former stored
// field names that older content still uses, default names and file names.
// Readers, writers, the content tool and tests take them from here.
#pragma once

#include <cstdint>
#include <string_view>

namespace orrery {

// --- Application settings ---
inline constexpr const char* kAspectRatioFlagsTypeName = "AspectRatioFlags";
// Current and former stored names of the second screen size.
inline constexpr const char* kSecondScreenWidthFieldName = "secondScreenWidth";
inline constexpr const char* kSecondScreenHeightFieldName = "secondScreenHeight";
inline constexpr const char* kSecondScreenWidthFormerName = "secondWidth";
inline constexpr const char* kSecondScreenHeightFormerName = "secondHeight";

// --- Build list ---
inline constexpr const char* kClassVersionEntryTypeName = "ClassVersionEntry";
// The data file of the first level (and of a build without levels).
inline constexpr const char* kFirstContentFileName = "content0";
static_assert(std::string_view(kFirstContentFileName).size() == 8);
// The data file of level i (i >= 1) is formatted from i, so that every
// level's file follows the first one's scheme (content0, content1 ...).
inline constexpr const char* kLevelFileNameFormat = "content%d";
// The version a build list carries when its content names none.
inline constexpr const char* kDefaultBuildVersionText = "1.0.0";
static_assert(std::string_view(kDefaultBuildVersionText).size() == 5);
// Builds newer than this version receive the application-focus message.
inline constexpr const char* kFocusMessageAfterVersionText = "0.9.0";

// --- Quality levels ---
inline constexpr const char* kQualityLevelTypeName = "QualityLevel";
// The names of the six default levels, lowest first; level 0 is also the
// name of a default record.
inline constexpr int32_t kDefaultQualityLevelCount = 6;
inline constexpr const char* kDefaultQualityLevelNames[kDefaultQualityLevelCount] = {
    "Minimal", "Lite", "Medium", "High", "Very High", "Cinematic"};
static_assert(std::string_view(kDefaultQualityLevelNames[0]).size() == 7 &&
              std::string_view(kDefaultQualityLevelNames[1]).size() == 4 &&
              std::string_view(kDefaultQualityLevelNames[2]).size() == 6 &&
              std::string_view(kDefaultQualityLevelNames[3]).size() == 4 &&
              std::string_view(kDefaultQualityLevelNames[4]).size() == 9 &&
              std::string_view(kDefaultQualityLevelNames[5]).size() == 9);
// Layout version 4 and older: four integers that chose the default level
// (the first is the level in use).
inline constexpr const char* kFormerDefaultLevelFieldNames[4] = {"defaultLevel", "secondDefaultLevel",
                                                                  "thirdDefaultLevel", "fourthDefaultLevel"};
// Layout version 3 and older: the six levels as six record fields.
inline constexpr const char* kFormerLevelFieldNames[kDefaultQualityLevelCount] = {
    "minimalLevel", "liteLevel", "mediumLevel", "highLevel", "veryHighLevel", "cinematicLevel"};

}  // namespace orrery
