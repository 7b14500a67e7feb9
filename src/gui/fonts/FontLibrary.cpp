/*
 * Finds a FreeType face that can draw a given character, starting from a font's list of family
 * names. Start-up creates the library, then lists and opens the system font files to fill a
 * process-wide map from family and style to path and face index. Later lookups go through a font's
 * own cache, its backup fonts' caches and that map, and open a file only when the map names one
 * the caches lack. Library, folder settings and a generation number sit in one shared state;
 * shutdown raises the number, which tells the caches that their face pointers are dead. The folder
 * source has to be installed before start-up, since the scan runs there.
 */
#include "gui/fonts/FontLibrary.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/FontNames.h"

namespace orrery {

namespace {

struct FontLibraryState {
  FT_Library library = nullptr;
  bool libraryFlagged = false;
  FT_Bitmap conversionBitmap{};
  bool conversionBitmapMade = false;
  SystemFontFolderSource folderSource = nullptr;
  std::vector<std::string> testFolders;
  bool useTestFolders = false;
  std::vector<std::string> scannedFolders;
  uint32_t generation = 1;
  FontLibraryCreator creator = nullptr;
};

// Built on the first call, so the setters can run before FontSystemStartup.
FontLibraryState& State() {
  static FontLibraryState state;
  return state;
}

// At most this many files are taken from one folder: the scan opens each.
constexpr size_t kMaxFontFilesPerFolder = 20000;
// A collection claiming more faces than this is cut there.
constexpr long kMaxFacesPerFile = 256;

// Compares bytes, so the case of the suffix matters.
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string FileStem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Cuts at the last dot only: "/a/Sans.Bold.ttf" gives "Sans.Bold".
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

// Cuts the first occurrence of `marker` out of `name`; true when found.
bool CutMarker(std::string& name, const char* marker) {
  const size_t at = name.find(marker);
  if (at == std::string::npos) return false;
  name.erase(at, std::strlen(marker));
  return true;
}

}  // namespace

bool IsCanonicalStyleName(const char* name, uint32_t style) {
  // The range check comes first because style indexes the name table below.
  if (name == nullptr || style > 3) return false;
  return std::strcmp(name, kCanonicalStyleNames[style]) == 0;
}

// --- FontFaceCache ---

void FontFaceCache::ForgetFacesOfReleasedLibrary() const {
  // Generations start at 1 and a new cache at 0, so its first use only adopts the current number.
  // After a release raises 1 to 2, the next call on a cache still at 1 drops its pointers.
  const uint32_t generation = GetFontLibraryGeneration();
  if (libraryGeneration_ == generation) return;
  faces_.clear();
  libraryGeneration_ = generation;
}

bool FontFaceCache::Find(const FontFaceKey& key, FT_Face& face) const {
  ForgetFacesOfReleasedLibrary();
  auto found = faces_.find(key);
  if (found == faces_.end()) return false;
  // May hand out null with a true result: the key was tried before and its face did not open.
  face = found->second;
  return true;
}

void FontFaceCache::Store(const FontFaceKey& key, FT_Face face) {
  ForgetFacesOfReleasedLibrary();
  auto found = faces_.find(key);
  if (found != faces_.end()) {
    // Storing the same pointer again must not close it, or the entry would keep a dead face.
    if (found->second != nullptr && found->second != face) FT_Done_Face(found->second);
    found->second = face;
    return;
  }
  faces_.emplace(key, face);
}

void FontFaceCache::Clear() {
  // Must run before the loop: faces of a released library are already destroyed, and FT_Done_Face
  // on them would free them twice.
  ForgetFacesOfReleasedLibrary();
  for (auto& entry : faces_) {
    if (entry.second != nullptr) FT_Done_Face(entry.second);
  }
  faces_.clear();
}

// --- FontNameMap ---

SystemFontFace FontNameMap::Lookup(const std::string& family, uint32_t style) const {
  auto found = map_.find(FontFaceKey(family, style));
  return found != map_.end() ? found->second : SystemFontFace{};
}

// The first face registered for a key stays unless a later one from another file or index carries
// the canonical style name. Several weights of a family can share style 0, and this lets the
// plainly named one win over whichever was scanned first. Among several canonical faces the last
// one wins.
void FontNameMap::Register(const FontFaceKey& key, const SystemFontFace& face, const char* styleName) {
  auto found = map_.find(key);
  if (found == map_.end()) {
    map_.emplace(key, face);
    return;
  }
  if (found->second.path == face.path && found->second.faceIndex == face.faceIndex) return;
  if (IsCanonicalStyleName(styleName, key.second)) found->second = face;
}

const FontFaceInfo* KnownFontFileTable::Find(const std::string& fileName) const {
  auto found = table_.find(fileName);
  return found != table_.end() ? &found->second : nullptr;
}

FontNameMap& GetFontNameMap() {
  static FontNameMap map;
  return map;
}

KnownFontFileTable& GetKnownFontFileTable() {
  static KnownFontFileTable table;
  return table;
}

const std::vector<LabeledString>& GetDefaultFontNames() {
  static const std::vector<LabeledString> names = [] {
    std::vector<LabeledString> list;
    for (const char* name : kDefaultFontNames) list.emplace_back(name);
    return list;
  }();
  return names;
}

// --- The library ---

void SetSystemFontFolderSource(SystemFontFolderSource source) { State().folderSource = source; }

// With `use` true the list replaces the shell's source even when it is empty, and then nothing is
// scanned.
void SetSystemFontFoldersForScan(const std::vector<std::string>& folders, bool use) {
  State().testFolders = folders;
  State().useTestFolders = use;
}

FT_Library GetFontLibrary() { return State().library; }
uint32_t GetFontLibraryGeneration() { return State().generation; }
bool IsFontLibraryFlagged() { return State().libraryFlagged; }

FT_Bitmap* GetGlyphConversionBitmap() {
  FontLibraryState& state = State();
  if (!state.conversionBitmapMade) {
    FT_Bitmap_Init(&state.conversionBitmap);
    state.conversionBitmapMade = true;
  }
  return &state.conversionBitmap;
}

bool IsGlyphConversionBitmapMade() { return State().conversionBitmapMade; }

void SetFontLibraryCreator(FontLibraryCreator creator) { State().creator = creator; }

void FontSystemStartup() {
  FontLibraryState& state = State();
  // An existing library counts as success, so a repeated start-up keeps it and its open faces and
  // only scans again.
  const int created = state.library != nullptr ? 0
                      : state.creator != nullptr ? state.creator(&state.library)
                                                 : FT_Init_FreeType(&state.library);
  if (created != 0) {
    // A failed creator may have written to the pointer; the rest of the code tests for null to
    // know there is no library.
    state.library = nullptr;
    ReportError("The font library (FreeType) failed to start: fonts will find no faces", 0, __FILE__, __LINE__,
                kReportError);
  }
  // Comes after creation because reading a face header needs the library.
  ScanSystemFonts();
  state.libraryFlagged = true;
}

void FontSystemShutdown() {
  FontLibraryState& state = State();
  if (state.conversionBitmapMade) {
    // Has to precede FT_Done_FreeType: the bitmap's buffer is freed through the library's memory
    // functions.
    if (state.library != nullptr) FT_Bitmap_Done(state.library, &state.conversionBitmap);
    state.conversionBitmapMade = false;
  }
  if (state.libraryFlagged) {
    if (state.library != nullptr) {
      FT_Done_FreeType(state.library);
      // Counted only when a library really was released, as only then do cached faces become
      // invalid.
      ++state.generation;
    }
    state.library = nullptr;
    state.libraryFlagged = false;
  }
}

void ListSystemFontFiles(std::vector<std::string>& out) {
  FontLibraryState& state = State();
  out.clear();
  state.scannedFolders.clear();
  if (state.useTestFolders) {
    state.scannedFolders = state.testFolders;
  } else if (state.folderSource != nullptr) {
    state.folderSource(state.scannedFolders);
  }
  for (const std::string& folder : state.scannedFolders) {
    // Directory order is unspecified; the set sorts the paths, so the outcome of Register's
    // order-dependent rule is repeatable for the same files.
    std::set<std::string> paths;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // A folder that is absent or unreadable is skipped and the others are still scanned.
    if (error) continue;
    // The limit counts every directory entry, before the suffix filter below.
    for (const std::filesystem::directory_iterator end; it != end && paths.size() < kMaxFontFilesPerFolder;
         it.increment(error)) {
      if (error) break;
      paths.insert(it->path().string());
    }
    for (const std::string& path : paths) {
      for (const char* suffix : kFontFileSuffixes) {
        if (EndsWith(path, suffix)) {
          out.push_back(path);
          // Stops at the first match so that a path is listed once.
          break;
        }
      }
    }
  }
}

bool ReadFaceInfo(const std::string& path, int32_t& faceIndex, FontFaceInfo& info) {
  if (const FontFaceInfo* known = GetKnownFontFileTable().Find(FileStem(path))) {
    info = *known;
    return true;
  }
  FT_Library library = GetFontLibrary();
  if (library == nullptr) return false;
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), faceIndex, &face) != 0 || face == nullptr) return false;
  // The parameter changes meaning here, from the index to open to the number of faces: a file with
  // 4 faces gives 4, one claiming 1000 gives 256.
  faceIndex = static_cast<int32_t>(std::clamp<long>(face->num_faces, 0, kMaxFacesPerFile));
  bool answer = false;
  if (face->family_name != nullptr) {
    // Copied into strings because the names belong to the face, which is closed below.
    info.family = face->family_name;
    info.styleName = face->style_name != nullptr ? face->style_name : "";
    info.styleFlags = face->style_flags;
    info.faceFlags = face->face_flags;
    answer = true;
  }
  FT_Done_Face(face);
  return answer;
}

// The glyph style bits of FreeType's style flags.
static uint32_t GlyphStyleOfFlags(long styleFlags) {
  uint32_t style = 0;
  if ((styleFlags & FT_STYLE_FLAG_BOLD) != 0) style |= kGlyphStyleBold;
  if ((styleFlags & FT_STYLE_FLAG_ITALIC) != 0) style |= kGlyphStyleItalic;
  return style;
}

void ScanSystemFonts() {
  FontNameMap& map = GetFontNameMap();
  map.Clear();
  std::vector<std::string> files;
  ListSystemFontFiles(files);
  for (const std::string& path : files) {
    // The count is unknown until face 0 has been read. If that read fails, the loop ends after one
    // pass; a later face that fails is merely skipped.
    int32_t faces = 1;
    for (int32_t j = 0; j < faces; ++j) {
      int32_t faceIndex = j;
      FontFaceInfo info;
      if (!ReadFaceInfo(path, faceIndex, info)) continue;
      faces = faceIndex;
      // Leaves out bitmap-only faces, which have no outlines to scale.
      if ((info.faceFlags & FT_FACE_FLAG_SCALABLE) == 0) continue;
      // Uses j, since faceIndex now holds the face count.
      map.Register(FontFaceKey(info.family, GlyphStyleOfFlags(info.styleFlags)), SystemFontFace{path, j},
                   info.styleName.c_str());
    }
  }
}

uint32_t FaceGlyphStyle(FT_Face face) { return face == nullptr ? 0 : GlyphStyleOfFlags(face->style_flags); }

// --- Face search ---

FT_Face FindFaceForKey(FontFaceCache& cache, const FontFaceKey& key, const std::vector<ObjectRef>& fallbackFonts) {
  FT_Face face = nullptr;
  // A present key ends the search even when it holds null, so a file that failed to open is not
  // tried again on every lookup.
  if (cache.Find(key, face)) return face;
  // Backup fonts' own caches, one level deep: a font that names itself (or
  // a ring of fonts naming each other) ends here.
  for (const ObjectRef& reference : fallbackFonts) {
    ObjectBase* object = reference.Resolve();
    auto* font = dynamic_cast<FontAsset*>(object);
    if (font == nullptr || &font->faceCache == &cache) continue;
    // The face stays owned by the backup font's cache. It is not stored in this one, as both would
    // then close it.
    if (font->faceCache.Find(key, face)) return face;
  }
  const SystemFontFace system = GetFontNameMap().Lookup(key.first, key.second);
  // Nothing is cached for a name the map lacks, so a later call searches again.
  if (system.path.empty()) return nullptr;
  FT_Library library = GetFontLibrary();
  face = nullptr;
  if (library == nullptr || FT_New_Face(library, system.path.c_str(), system.faceIndex, &face) != 0) face = nullptr;
  cache.Store(key, face);
  return face;
}

FT_Face FindFaceWithStyleFallback(FontFaceCache& cache, const FontFaceKey& key,
                                  const std::vector<ObjectRef>& fallbackFonts, uint32_t code) {
  FT_Face face = FindFaceForKey(cache, key, fallbackFonts);
  // FreeType gives glyph index 0 for a character the face does not contain.
  if (face != nullptr && FT_Get_Char_Index(face, code) != 0) return face;
  // Bold italic (3) falls straight back to 0, without trying bold or italic alone. The returned
  // face may therefore lack the requested style.
  if (key.second != 0) {
    face = FindFaceForKey(cache, FontFaceKey(key.first, 0), fallbackFonts);
    if (face != nullptr && FT_Get_Char_Index(face, code) != 0) return face;
  }
  return nullptr;
}

FT_Face FindFontFace(FontFaceCache& cache, const std::vector<LabeledString>& names,
                     const std::vector<ObjectRef>& fallbackFonts, uint32_t style, uint32_t code) {
  for (const LabeledString& given : names) {
    std::string name(given.View());
    // A fresh copy per name, so marker bits cut from one name do not reach the next name or the
    // defaults. With style 1, a name holding the italic marker is searched as 3.
    uint32_t s = style;
    if (CutMarker(name, kFontBoldMarker)) s |= kGlyphStyleBold;
    if (CutMarker(name, kFontItalicMarker)) s |= kGlyphStyleItalic;
    if (FT_Face face = FindFaceWithStyleFallback(cache, FontFaceKey(name, s), fallbackFonts, code)) return face;
  }
  // Reached only when no given name has the character; the defaults use the caller's style
  // unchanged.
  for (const LabeledString& name : GetDefaultFontNames()) {
    if (FT_Face face = FindFaceWithStyleFallback(cache, FontFaceKey(std::string(name.View()), style), fallbackFonts,
                                                 code)) {
      return face;
    }
  }
  return nullptr;
}

}  // namespace orrery
