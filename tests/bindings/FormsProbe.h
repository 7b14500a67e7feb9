// What the generator's row forms call in the forms probe
// (FormsProbe.bindings): each function is declared with the exact types the
// generated entries must hand over, so that a wrong conversion does not
// compile.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/math/Vector3.h"
#include "core/memory/LabeledAllocator.h"
#include "core/objects/EntityObject.h"
#include "core/text/LabeledString.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery::forms_probe {

// Each element weighted by its position, so that order and width both show.
template <class E>
double WeightedSum(const ScriptArrayView<E>& values) {
  double sum = 0;
  for (size_t index = 0; index < values.size(); ++index) sum += static_cast<double>(values[index]) * (index + 1);
  return sum;
}

// 0, -1, 2, -3, ... as far as the type holds them.
template <class E>
std::vector<E> Alternating(int32_t count) {
  std::vector<E> values;
  for (int32_t index = 0; index < count && index < 1000; ++index) {
    const long long magnitude = index;
    values.push_back(static_cast<E>(std::is_signed_v<E> && index % 2 == 1 ? -magnitude : magnitude));
  }
  return values;
}

inline std::vector<uint8_t> EverySecond(int32_t count) {
  std::vector<uint8_t> values;
  for (int32_t index = 0; index < count && index < 1000; ++index) values.push_back(index % 2 == 0 ? 1 : 0);
  return values;
}

inline int32_t CountTrue(const ScriptArrayView<uint8_t>& values) {
  int32_t count = 0;
  for (uint8_t value : values) count += value != 0 ? 1 : 0;
  return count;
}

// Each cell weighted by row * 100 + column + 1.
inline double WeightedGridSum(const ScriptGridView<float>& grid) {
  double sum = 0;
  for (int32_t row = 0; row < grid.rows; ++row)
    for (int32_t column = 0; column < grid.columns; ++column) sum += grid.At(row, column) * (row * 100 + column + 1);
  return sum;
}

inline ScriptGrid<int32_t> Table(int32_t rows, int32_t columns) {
  ScriptGrid<int32_t> grid;
  if (rows <= 0 || columns <= 0 || rows > 100 || columns > 100) return grid;
  grid.rows = rows;
  grid.columns = columns;
  for (int32_t row = 0; row < rows; ++row)
    for (int32_t column = 0; column < columns; ++column) grid.values.push_back(row * 100 + column);
  return grid;
}

// A grid whose values do not fill it: given as an empty grid.
inline ScriptGrid<double> Ragged() {
  ScriptGrid<double> grid;
  grid.rows = 3;
  grid.columns = 3;
  grid.values = {1.0, 2.0};
  return grid;
}

// Each cell weighted by plane * 10000 + row * 100 + column + 1.
inline double WeightedCubeSum(const ScriptGrid3View<float>& cube) {
  double sum = 0;
  for (int32_t plane = 0; plane < cube.planes; ++plane)
    for (int32_t row = 0; row < cube.rows; ++row)
      for (int32_t column = 0; column < cube.columns; ++column)
        sum += cube.At(plane, row, column) * (plane * 10000 + row * 100 + column + 1);
  return sum;
}

inline ScriptGrid3<int32_t> Cube(int32_t planes, int32_t rows, int32_t columns) {
  ScriptGrid3<int32_t> cube;
  if (planes <= 0 || rows <= 0 || columns <= 0 || planes > 50 || rows > 50 || columns > 50) return cube;
  cube.planes = planes;
  cube.rows = rows;
  cube.columns = columns;
  for (int32_t plane = 0; plane < planes; ++plane)
    for (int32_t row = 0; row < rows; ++row)
      for (int32_t column = 0; column < columns; ++column) cube.values.push_back(plane * 10000 + row * 100 + column);
  return cube;
}

// A cube whose values do not fill it: given as an empty one.
inline ScriptGrid3<double> RaggedCube() {
  ScriptGrid3<double> cube;
  cube.planes = 2;
  cube.rows = 2;
  cube.columns = 2;
  cube.values = {1.0, 2.0, 3.0};
  return cube;
}

// Cell (row, column) becomes row * 100 + column; the number of cells.
inline int32_t FillTable(const ScriptGridSpan<int32_t>& table) {
  for (int32_t row = 0; row < table.rows; ++row)
    for (int32_t column = 0; column < table.columns; ++column) table.At(row, column) = row * 100 + column;
  return static_cast<int32_t>(table.size());
}

inline int32_t FillSquares(const ScriptArraySpan<int32_t>& values) {
  for (size_t index = 0; index < values.size(); ++index) values[index] = static_cast<int32_t>(index * index);
  return values.count;
}

inline void FillPoints(const ScriptArraySpan<Vector3>& points) {
  for (size_t index = 0; index < points.size(); ++index) points[index] = Vector3(static_cast<float>(index), 2.0f * static_cast<float>(index), -1.0f);
}

inline void FillFlags(const ScriptArraySpan<uint8_t>& flags) {
  for (size_t index = 0; index < flags.size(); ++index) flags[index] = index % 3 == 0 ? 1 : 0;
}

inline std::string JoinNames(const std::vector<EntityObject*>& entities) {
  std::string text;
  for (EntityObject* entity : entities) {
    if (!text.empty()) text += ",";
    text += entity != nullptr ? entity->GetName() : "(none)";
  }
  return text;
}

inline bool SplitAt(const LabeledString& text, LabeledString& head, std::optional<LabeledString>& tail) {
  const std::string whole(text.CStr());
  const size_t colon = whole.find(':');
  if (colon == std::string::npos) {
    head = text;
    return false;
  }
  head = LabeledString(whole.substr(0, colon));
  tail = LabeledString(whole.substr(colon + 1));
  return true;
}

inline bool Same(EntityObject* entity, EntityObject*& same, bool& named) {
  same = entity;
  named = entity->GetName()[0] != '\0';
  return true;
}

inline int32_t LengthOrMinus(const std::optional<LabeledString>& text) {
  return text.has_value() ? static_cast<int32_t>(text->Size()) : -1;
}

// "41 d800" for u"A\xd800": every unit as it arrived, lower-case
// hexadecimal, separated by spaces; "" for none.
inline std::string Units(std::u16string_view text) {
  std::string out;
  char buffer[8];
  for (const char16_t unit : text) {
    std::snprintf(buffer, sizeof(buffer), "%x", static_cast<unsigned>(unit));
    if (!out.empty()) out += ' ';
    out += buffer;
  }
  return out;
}

[[noreturn]] inline int32_t ThrowAllocationFailure() { throw std::bad_alloc(); }
[[noreturn]] inline int32_t ThrowFailure() { throw std::runtime_error("the probe gave up"); }
// A labelled container asked, on a script's behalf, to grow to more memory
// than the machine has (an exbibyte).
inline int32_t GrowPastMemory() {
  LabeledVector<uint8_t> bytes = MakeLabeledVector<uint8_t>(kLabelTempScratch);
  bytes.reserve(size_t{1} << 60);
  return static_cast<int32_t>(bytes.capacity() > 0);
}

// The delegate kept between calls.
inline ScriptCallback& Kept() {
  static ScriptCallback kept;
  return kept;
}
inline void Keep(const ScriptCallback& callback) { Kept() = callback; }
inline void Forget() { Kept() = ScriptCallback(); }
inline void CallKept(int32_t count, float weight) { Kept().Call(count, weight); }
// From a thread of its own: the call waits for the main thread.
inline void CallKeptFromThread(int32_t count, float weight) {
  std::thread caller([count, weight]() { Kept().Call(count, weight); });
  caller.join();
}

// A value type holding references, in its script layout: the references are
// the script's own objects, read and written only during the call.
struct LabeledEntityRecord {
  ScriptString* label;
  ScriptObject* entity;
  int32_t order;
};

inline std::string Describe(const LabeledEntityRecord& item) {
  EntityObject* entity = OptionalNativeFromScriptWrapper<EntityObject>(item.entity);
  return std::string(ScriptStringToLabeledString(item.label).CStr()) + "@" +
         (entity != nullptr ? entity->GetName() : "(none)") + "#" + std::to_string(item.order);
}

inline LabeledEntityRecord Label(const LabeledString& label, EntityObject* entity, int32_t order) {
  return LabeledEntityRecord{ScriptStringResult(label), ScriptObjectResult(entity), order};
}

inline void Relabel(LabeledEntityRecord& item, const LabeledString& label) {
  item.label = ScriptStringResult(label);
  item.order += 1;
}

inline bool Find(EntityObject* entity, LabeledEntityRecord& item) {
  item = LabeledEntityRecord{ScriptStringResult("found"), ScriptObjectResult(entity), 7};
  return true;
}

// A native object owned by a script object through a handle.
struct NumberList {
  static std::atomic<int32_t>& Live() {
    static std::atomic<int32_t> live{0};
    return live;
  }
  explicit NumberList(int32_t capacity) {
    values.reserve(capacity > 0 && capacity < 1000 ? static_cast<size_t>(capacity) : 0);
    ++Live();
  }
  NumberList(const NumberList& other) : values(other.values) { ++Live(); }
  NumberList& operator=(const NumberList&) = delete;
  ~NumberList() { --Live(); }
  std::vector<float> values;
};

inline float SumOf(const NumberList* list) {
  float sum = 0;
  if (list != nullptr)
    for (float value : list->values) sum += value;
  return sum;
}

}  // namespace orrery::forms_probe
