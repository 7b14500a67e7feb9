/*
 * Numbers tag texts from 0 upwards and maps the numbers back to texts. A map finds the id by text,
 * ignoring ASCII case, and a vector finds the text by id; ShaderTagId extends both together, so an
 * id is always an index into the vector.
 */
#include "shader/runtime/FrontEndStandIns.h"

#include <map>
#include <string>
#include <vector>

namespace orrery {

namespace {

// Folds only A to Z, whatever the locale. When one text begins the other, the shorter sorts first.
struct FoldedLess {
  bool operator()(const std::string& a, const std::string& b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      int ca = static_cast<signed char>(a[i]);
      int cb = static_cast<signed char>(b[i]);
      if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
      if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
      if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
  }
};

struct TagTable {
  std::map<std::string, int32_t, FoldedLess> ids;
  std::vector<const std::string*> texts;
};

TagTable& Table() {
  static TagTable* table = new TagTable;  // lives for the whole run
  return *table;
}

}  // namespace

int32_t ShaderTagId(const char* text) {
  TagTable& table = Table();
  // Null shares the id of the empty text.
  const std::string key(text != nullptr ? text : "");
  auto found = table.ids.find(key);
  if (found != table.ids.end()) return found->second;
  const int32_t id = static_cast<int32_t>(table.texts.size());
  auto inserted = table.ids.emplace(key, id).first;
  // Pointers to map keys stay valid when more entries are inserted.
  table.texts.push_back(&inserted->first);
  return id;
}

const char* ShaderTagText(int32_t id) {
  TagTable& table = Table();
  if (id < 0 || static_cast<size_t>(id) >= table.texts.size()) return "<unknown tag>";
  return table.texts[static_cast<size_t>(id)]->c_str();
}

}  // namespace orrery
