/*
 * Builds one vs_2_0 text from an ordered list of fragments. D3D9FragmentList places each fragment
 * behind those it needs, and that order becomes the order of the code. LinkFragments then goes
 * over the list in passes: it numbers the inputs, records the life of each named value, gives the
 * names temporaries, and finally copies the texts with their placeholders replaced. Positions in
 * the list are the unit of time throughout, so occupancy and scratch registers are decided per
 * fragment, not per instruction.
 */
#include "gfx/d3d/d3d9/D3D9ShaderLinker.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace orrery::d3d9 {

namespace {

// Bounds the recursion of AddAtDepth, so fragments that need each other in a circle end in
// failure, not in endless calls.
constexpr int32_t kMaxNeedDepth = 8;

// The words are views into the given text, which must outlive them. Null gives no words, and
// repeated spaces give no empty ones.
std::vector<std::string_view> Words(const char* text) {
  std::vector<std::string_view> words;
  if (text == nullptr) return words;
  const std::string_view all(text);
  size_t at = 0;
  while (at < all.size()) {
    while (at < all.size() && all[at] == ' ') ++at;
    size_t end = at;
    while (end < all.size() && all[end] != ' ') ++end;
    if (end > at) words.push_back(all.substr(at, end - at));
    at = end;
  }
  return words;
}

bool SameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// A read "$n" names the n-th word of the parameter text.
std::string_view ResolveName(std::string_view word, const std::vector<std::string_view>& parameters) {
  if (word.size() == 2 && word[0] == '$' && word[1] >= '1' && word[1] <= '9') {
    const size_t index = static_cast<size_t>(word[1] - '1');
    // "$1" is parameters[0]. A missing word gives an empty name, which LinkFragments reports as an
    // error.
    return index < parameters.size() ? parameters[index] : std::string_view();
  }
  return word;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

}  // namespace

bool D3D9FragmentList::Add(int32_t fragment, const char* parameters, int32_t key) {
  return AddAtDepth(fragment, parameters, key, 0);
}

// Needs are added depth first: if A needs B and B needs C, the list becomes C, B, A. A failure
// does not take back needs added before it, so a list whose Add returned false may have grown.
bool D3D9FragmentList::AddAtDepth(int32_t fragment, const char* parameters, int32_t key, int32_t depth) {
  // A fragment index is also a bit number in the needs masks, hence the limit of 32.
  if (fragment < 0 || fragment >= library_.count || fragment >= 32 || depth > kMaxNeedDepth) return false;
  const uint32_t needs = library_.fragments[fragment].needs;
  for (int32_t need = 0; need < 32; ++need) {
    // Needed fragments carry no parameters and no key, so several entries that need the same one
    // share it.
    if ((needs & (1u << need)) != 0 && !AddAtDepth(need, nullptr, -1, depth + 1)) return false;
  }
  for (int32_t i = 0; i < count_; ++i) {
    const D3D9FragmentEntry& entry = entries_[i];
    // The earlier entry keeps its place, so it still precedes whatever relies on it. The same
    // fragment with keys 0 and 1 makes two entries.
    if (entry.fragment == fragment && entry.key == key && SameText(entry.parameters, parameters)) return true;
  }
  if (count_ >= kLinkerMaxEntries) return false;
  // Only the parameter pointer is kept, so its text must stay alive until the list has been
  // linked.
  entries_[count_++] = D3D9FragmentEntry{fragment, parameters, key};
  return true;
}

// On an error, linked stays false and text stays empty, though the input fields may already be
// filled.
D3D9LinkedShader LinkFragments(const D3D9FragmentList& list) {
  D3D9LinkedShader out;
  const D3D9FragmentLibrary& library = list.Library();
  const int32_t count = list.Count();
  // Inputs numbered on first use.
  int32_t nextInput = 0;
  for (int32_t i = 0; i < count; ++i) {
    // If the first entry asks for kinds 0 and 2 they become v0 and v1; a later entry that adds
    // kind 1 gets v2.
    const uint32_t inputs = library.fragments[list.Entry(i).fragment].inputs;
    out.inputs |= inputs;
    for (int32_t kind = 0; kind < kLinkerInputKinds; ++kind)
      if ((inputs & (1u << kind)) != 0 && out.inputRegisters[kind] < 0) out.inputRegisters[kind] = nextInput++;
  }
  // Named values: writer and last reader.
  struct Name {
    // first and last are list positions, both included in the name's life.
    std::string name;
    int32_t first = -1, last = -1;
    int32_t temporary = -1;
  };
  std::vector<Name> names;
  auto find = [&](std::string_view name) -> Name* {
    for (Name& known : names)
      if (known.name == name) return &known;
    return nullptr;
  };
  std::vector<std::vector<std::string_view>> parameters(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const D3D9FragmentEntry& entry = list.Entry(i);
    const D3D9ShaderFragment& fragment = library.fragments[entry.fragment];
    parameters[static_cast<size_t>(i)] = Words(entry.parameters);
    // Reads are checked before this entry's own writes are entered, so a fragment cannot supply a
    // name it reads itself.
    for (std::string_view word : Words(fragment.reads)) {
      const std::string_view name = ResolveName(word, parameters[static_cast<size_t>(i)]);
      Name* known = find(name);
      if (name.empty() || known == nullptr) {
        out.error = "a fragment reads " + std::string(word) + ", which nothing before it writes";
        return out;
      }
      // Positions only rise, so the latest reader always ends up here.
      known->last = i;
    }
    for (std::string_view word : Words(fragment.writes)) {
      if (find(word) != nullptr) continue;
      Name name;
      name.name = std::string(word);
      // A name that is never read still holds its register at the entry that first writes it.
      name.first = name.last = i;
      names.push_back(name);
    }
  }
  // First fit over the occupancy of 12 temporaries by position.
  bool occupied[kLinkerMaxEntries][kLinkerTemporaries] = {};
  // Names are placed in order of first writing. With lives a 0-2, b 1-1 and c 2-3, a gets r0, b
  // gets r1, and c gets r1 again, as r0 is still held at 2. Since both ends count, a value written
  // where another is last read never shares its register.
  for (Name& name : names) {
    for (int32_t reg = 0; reg < kLinkerTemporaries && name.temporary < 0; ++reg) {
      bool free = true;
      for (int32_t at = name.first; at <= name.last && free; ++at) free = !occupied[at][reg];
      if (!free) continue;
      name.temporary = reg;
      for (int32_t at = name.first; at <= name.last; ++at) occupied[at][reg] = true;
    }
    if (name.temporary < 0) {
      out.error = "the named values need more than 12 temporaries";
      return out;
    }
  }
  // The text.
  std::string text = kLinkedVersionLine;
  // In this pair of loops kind counts register numbers and k the input kinds.
  for (int32_t kind = 0; kind < kLinkerInputKinds; ++kind) {
    // Declarations in register order.
    for (int32_t k = 0; k < kLinkerInputKinds; ++k) {
      if (out.inputRegisters[k] != kind) continue;
      text += library.inputDeclarations[k];
      text += "v" + std::to_string(kind) + "\n";
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    const D3D9FragmentEntry& entry = list.Entry(i);
    const D3D9ShaderFragment& fragment = library.fragments[entry.fragment];
    const std::string_view source(fragment.text);
    // Scratch temporaries: the lowest ones free at this position.
    int32_t scratch[10];
    int32_t scratchCount = 0;
    // If names hold r0 and r2 here, %TMP0 is r1 and %TMP1 is r3. Scratch values do not last beyond
    // the fragment, since a later one may be given the same registers.
    for (int32_t reg = 0; reg < kLinkerTemporaries && scratchCount < 10; ++reg)
      if (!occupied[i][reg]) scratch[scratchCount++] = reg;
    size_t at = 0;
    while (at < source.size()) {
      const char c = source[at];
      if (c == '@') {
        size_t end = at + 1;
        while (end < source.size() && IsNameCharacter(source[end])) ++end;
        // The name ends at the first character that cannot belong to one, so in "@pos.x" the ".x"
        // is copied as ordinary text.
        const std::string_view name = ResolveName(source.substr(at + 1, end - at - 1), parameters[static_cast<size_t>(i)]);
        const Name* known = find(name);
        if (known == nullptr) {
          out.error = "a fragment's text names " + std::string(source.substr(at, end - at)) + ", which it does not list";
          return out;
        }
        text += "r" + std::to_string(known->temporary);
        at = end;
      } else if (source.compare(at, 2, "%I") == 0 && at + 2 < source.size() && source[at + 2] >= '0' &&
                 source[at + 2] <= '4') {
        const int32_t reg = out.inputRegisters[source[at + 2] - '0'];
        // A register given out for another fragment is not enough: this fragment must have the
        // kind in its own inputs mask.
        if (reg < 0 || (fragment.inputs & (1u << (source[at + 2] - '0'))) == 0) {
          out.error = "a fragment reads an input it does not ask for";
          return out;
        }
        text += "v" + std::to_string(reg);
        at += 3;
      } else if (source.compare(at, 4, "%TMP") == 0 && at + 4 < source.size() && source[at + 4] >= '0' &&
                 source[at + 4] <= '9') {
        const int32_t index = source[at + 4] - '0';
        if (index >= scratchCount) {
          out.error = "no temporary is free for a fragment's scratch";
          return out;
        }
        text += "r" + std::to_string(scratch[index]);
        at += 5;
      } else if (source.compare(at, 9, "%UNITCON0") == 0 || source.compare(at, 9, "%UNITCON1") == 0 ||
                 source.compare(at, 9, "%UNITCON2") == 0 || source.compare(at, 9, "%UNITCON3") == 0) {
        if ((fragment.options & kFragmentPerUnitConstants) == 0 || entry.key < 0) {
          out.error = "a fragment without per-unit constants names one";
          return out;
        }
        // Each unit has four constants from c12 on: key 2 with %UNITCON1 gives 12 + 8 + 1, so c21.
        text += "c" + std::to_string(12 + 4 * entry.key + (source[at + 8] - '0'));
        at += 9;
      } else if (source.compare(at, 6, "%UNIT_") == 0) {
        // The unit is written as one character, so only 0 to 9 fit.
        if (entry.key < 0 || entry.key > 9) {
          out.error = "a fragment without a unit names it";
          return out;
        }
        text += static_cast<char>('0' + entry.key);
        at += 6;
      } else {
        // Everything else is copied as it stands, including a '%' that starts none of the
        // placeholders above.
        text += c;
        ++at;
      }
    }
  }
  out.text = std::move(text);
  out.linked = true;
  return out;
}

}  // namespace orrery::d3d9
