/*
 * Gives tag texts small integer ids through two structures that grow together under one lock: a
 * map from text to id, ordered without regard to ASCII case, and a vector from id back to text. A
 * lookup by text adds an entry when none exists and the name budget allows it; a lookup by id only
 * reads.
 */
#include "shader/language/ShaderTagIds.h"

#include <map>
#include <mutex>
#include <vector>

#include "core/text/LabeledString.h"
#include "core/threads/PlatformMutex.h"
#include "shader/language/ShaderLanguageTexts.h"
#include "shader/properties/ShaderNameBudget.h"

namespace orrery {

namespace {

// ASCII letters compared without regard to case (A-Z folded to a-z), then
// the signed difference of the bytes.
struct FoldedLess {
  using is_transparent = void;
  static int Fold(char c) {
    // Bytes from 0x80 up become negative and sort before ASCII; only a consistent order matters
    // here.
    int value = static_cast<signed char>(c);
    if (value >= 'A' && value <= 'Z') value += 'a' - 'A';
    return value;
  }
  bool operator()(std::string_view a, std::string_view b) const {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
      const int difference = Fold(a[i]) - Fold(b[i]);
      if (difference != 0) return difference < 0;
    }
    return a.size() < b.size();
  }
  bool operator()(const LabeledString& a, const LabeledString& b) const { return (*this)(a.View(), b.View()); }
  bool operator()(const LabeledString& a, std::string_view b) const { return (*this)(a.View(), b); }
  bool operator()(std::string_view a, const LabeledString& b) const { return (*this)(a, b.View()); }
};

struct TagTable {
  PlatformMutex lock;
  std::map<LabeledString, int32_t, FoldedLess> ids;
  std::vector<const char*> textsById;
};

TagTable& Table() {
  // Never deleted, so the pointers that ShaderTagText hands out outlive static destruction.
  static TagTable* table = new TagTable;  // lives for the whole run
  return *table;
}

}  // namespace

int32_t ShaderTagId(std::string_view text) {
  TagTable& table = Table();
  std::lock_guard<PlatformMutex> guard(table.lock);
  const auto found = table.ids.find(text);
  if (found != table.ids.end()) return found->second;
  // Only a new text is charged; a refusal leaves both structures unchanged, so a later call can
  // still register it.
  if (!TakeShaderNameBudget(ShaderNameKind::kTag)) return -1;
  const int32_t id = static_cast<int32_t>(table.textsById.size());
  const auto inserted = table.ids.emplace(LabeledString(text), id).first;
  // Points into the map's own key, which a std::map never moves.
  table.textsById.push_back(inserted->first.CStr());
  return id;
}

int32_t ShaderTagId(const char* text) { return ShaderTagId(std::string_view(text != nullptr ? text : "")); }

const char* ShaderTagText(int32_t id) {
  TagTable& table = Table();
  std::lock_guard<PlatformMutex> guard(table.lock);
  if (id < 0 || static_cast<size_t>(id) >= table.textsById.size()) return language_texts::kUnknownShaderTagText;
  return table.textsById[static_cast<size_t>(id)];
}

}  // namespace orrery
