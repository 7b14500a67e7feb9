// The folders that content scripts are told about and that the disk cache
// uses: the data folder, its streamed-assets subfolder, a per-user folder
// for persistent data and a per-user folder for cached data. The per-user
// folders are named after the company and product of the application
// settings and are made when first asked for. Every call computes its
// result again; every failure gives the empty path.
#pragma once

#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

inline constexpr const char* kDataSubfolderName = "streamed-assets";
static_assert(std::string_view(kDataSubfolderName).size() == 15);

// The data folder comes from the program's start-up, which installs the
// provider; without one the data folder is empty.
using DataFolderProvider = LabeledString (*)();
void SetDataFolderProvider(DataFolderProvider provider);

LabeledString GetDataFolderPath();
// The data folder joined with the streamed-assets folder name.
LabeledString GetDataSubfolderPath();

// In place: every byte that is neither a letter or digit (as the C library
// classifies it in the current locale) nor a space becomes '_'.
void SanitizeFolderName(LabeledString& text);
// In place, the naming of earlier versions, kept so that their folders are
// found again: from the last character to the first, whenever a character
// is neither a letter or digit nor white space and is not the last one, the
// character after it becomes '_'. A.B becomes A._ and A. stays A.
void SanitizeFolderNameEarlierForm(LabeledString& text);

// company/product, each sanitised (by the earlier form when asked); a name
// that comes out empty, "." or ".." is "_". Empty when there are no application settings.
LabeledString GetCompanyProductFolderName(bool earlierForm);

// The per-user data folder (under the local application-data folder): the
// folder of the earlier naming when it exists, else the folder of the
// current naming, made with its parents when missing.
LabeledString GetPersistentDataFolder();
// The same under the per-user cache folder.
LabeledString GetTemporaryCacheFolder();

}  // namespace orrery
