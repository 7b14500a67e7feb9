// The outline-font library (FreeType) of the process, the scan of the
// machine's font folders into the family-and-style map, each font's cache of
// opened faces, and the order in which a font's names, its backup fonts and
// the system's fonts are searched for a face that holds a character.
//
// Where the system fonts are: the folders come from a source the shell
// installs (the XDG font folders and their subfolders, see
// app/platform/PlatformFontFolders.h); tests give folders of their own with
// SetSystemFontFoldersForScan. The scan lists each folder's files (not
// recursive: the source gives every folder it wants scanned).
//
// Main thread only: start-up, shutdown and every lookup. No locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/objects/ObjectRef.h"
#include "core/text/LabeledString.h"

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;
typedef struct FT_Bitmap_ FT_Bitmap;

namespace orrery {

// GlyphStyle bits.
inline constexpr uint32_t kGlyphStyleBold = 1;
inline constexpr uint32_t kGlyphStyleItalic = 2;

// Whether `name` is exactly the canonical style name of `style` (0-3);
// false for every other style.
bool IsCanonicalStyleName(const char* name, uint32_t style);
// Whether a dynamic font serves the code (codes below 32 never are).
inline bool IsPrintableCharacter(uint32_t code) { return code >= 32u; }

// A family name and a GlyphStyle; ordered by the name's bytes (a shorter name
// before a longer one with the same beginning), then by style.
using FontFaceKey = std::pair<std::string, uint32_t>;

// Opened faces by key; a key may hold none (a face that failed to open).
class FontFaceCache {
 public:
  FontFaceCache() = default;
  FontFaceCache(const FontFaceCache&) = delete;
  FontFaceCache& operator=(const FontFaceCache&) = delete;
  ~FontFaceCache() { Clear(); }

  // Whether the key is present; `face` receives what it holds.
  bool Find(const FontFaceKey& key, FT_Face& face) const;
  // Stores the face under the key, closing the face it replaces.
  void Store(const FontFaceKey& key, FT_Face face);
  // Closes every face and empties the map.
  void Clear();
  size_t Size() const { return faces_.size(); }

 private:
  // Faces belong to the library that opened them: once it is released (and
  // its faces with it) the cache forgets them without closing them again.
  void ForgetFacesOfReleasedLibrary() const;

  mutable std::map<FontFaceKey, FT_Face> faces_;
  mutable uint32_t libraryGeneration_ = 0;
};

// Counts library releases (FontFaceCache's check).
uint32_t GetFontLibraryGeneration();

// Where a system face lives.
struct SystemFontFace {
  std::string path;
  int32_t faceIndex = 0;
};

// The process-wide (family, style) -> face map, built by ScanSystemFonts.
class FontNameMap {
 public:
  // The face registered under exactly that key, else an empty path and 0.
  SystemFontFace Lookup(const std::string& family, uint32_t style) const;
  // Registers per the scan's rule; `styleName` decides replacements.
  void Register(const FontFaceKey& key, const SystemFontFace& face, const char* styleName);
  void Clear() { map_.clear(); }
  size_t Size() const { return map_.size(); }
  const std::map<FontFaceKey, SystemFontFace>& Entries() const { return map_; }

 private:
  std::map<FontFaceKey, SystemFontFace> map_;
};

// What a face header says.
struct FontFaceInfo {
  std::string family;
  std::string styleName;
  long styleFlags = 0;
  long faceFlags = 0;
};

// Files the scan need not open, by file name without folder and extension.
// Empty in this program: every file is opened during the scan.
class KnownFontFileTable {
 public:
  const FontFaceInfo* Find(const std::string& fileName) const;
  void Add(const std::string& fileName, const FontFaceInfo& info) { table_[fileName] = info; }
  void Clear() { table_.clear(); }

 private:
  std::map<std::string, FontFaceInfo> table_;
};

// The folders the shell gives for system fonts.
using SystemFontFolderSource = void (*)(std::vector<std::string>& folders);
void SetSystemFontFolderSource(SystemFontFolderSource source);
// Tests: scan exactly these folders (an empty list with `use` false goes
// back to the shell's source).
void SetSystemFontFoldersForScan(const std::vector<std::string>& folders, bool use = true);

// How the library is created (FreeType's own creation; tests put one that
// fails in its place). Answers FreeType's error code.
using FontLibraryCreator = int (*)(FT_Library* library);
void SetFontLibraryCreator(FontLibraryCreator creator);

// The start-up hook of the font class: creates the library and scans the
// system fonts. A failed library creation is reported once; every font then
// finds no face.
void FontSystemStartup();
// The clean-up hook: releases the conversion bitmap and the library. A
// second run does nothing.
void FontSystemShutdown();

// The library, or null when it is not created or failed to start.
FT_Library GetFontLibrary();
bool IsFontLibraryFlagged();
// The process-wide bitmap glyphs that are not 8-bit grey are converted into
// (made on first use).
FT_Bitmap* GetGlyphConversionBitmap();
bool IsGlyphConversionBitmapMade();

// Lists the font files of the system folders (sorted per folder).
void ListSystemFontFiles(std::vector<std::string>& out);
// What a file's face says; `faceIndex` becomes the file's face count.
bool ReadFaceInfo(const std::string& path, int32_t& faceIndex, FontFaceInfo& info);
// Rebuilds the map from the system folders.
void ScanSystemFonts();
FontNameMap& GetFontNameMap();
KnownFontFileTable& GetKnownFontFileTable();
// The seven default family names (built on first use).
const std::vector<LabeledString>& GetDefaultFontNames();

// Face search (fallback fonts are FontAsset references; their own caches
// are read one level deep).
FT_Face FindFaceForKey(FontFaceCache& cache, const FontFaceKey& key, const std::vector<ObjectRef>& fallbackFonts);
FT_Face FindFaceWithStyleFallback(FontFaceCache& cache, const FontFaceKey& key,
                                  const std::vector<ObjectRef>& fallbackFonts, uint32_t code);
FT_Face FindFontFace(FontFaceCache& cache, const std::vector<LabeledString>& names,
                     const std::vector<ObjectRef>& fallbackFonts, uint32_t style, uint32_t code);

// A face's GlyphStyle from its style flags.
uint32_t FaceGlyphStyle(FT_Face face);

}  // namespace orrery
