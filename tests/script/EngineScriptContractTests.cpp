// The native side of the contract with the engine library: the value types
// that cross by value have the layout of the contract table (checked at
// compile time); the table's entries and role names are well formed. The
// library's side is checked on a running runtime
// (runtime/ScriptManagerRuntimeTests.cpp).
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>

#include "core/math/Bounds.h"
#include "core/math/Color.h"
#include "core/math/LayerMask.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Quaternion.h"
#include "core/math/Rect.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "core/math/Vector4.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptCaches.h"

namespace orrery::engine_script_contract_tests {
namespace {

// Two macros turn each line of the list below into a compile-time comparison between the contract
// table and the compiler's own sizeof and offsetof, so a layout that drifts stops the build before
// a test can run. The tests then walk the tables at run time: the first gathers the names of the
// class and method entries in one set and looks up the value types of the layout table in that
// same set. The others check the pattern of the role method names and run
// ScriptMethodFilterRejects over a list of cases.
#define ORRERY_CHECK_FIELD(Type, field, name) \
  static_assert(EngineValueFieldOffset(name, #field) == static_cast<int32_t>(offsetof(Type, field)), #Type "." #field)
// The size is compared as well as the offsets because a member added at the end of a type would
// leave the listed offsets as they are.
#define ORRERY_CHECK_SIZE(Type, name) static_assert(EngineValueSize(name) == sizeof(Type), #Type " size")

ORRERY_CHECK_SIZE(Vector2, "Vector2");
ORRERY_CHECK_FIELD(Vector2, x, "Vector2");
ORRERY_CHECK_FIELD(Vector2, y, "Vector2");
ORRERY_CHECK_SIZE(Vector3, "Vector3");
ORRERY_CHECK_FIELD(Vector3, x, "Vector3");
ORRERY_CHECK_FIELD(Vector3, y, "Vector3");
ORRERY_CHECK_FIELD(Vector3, z, "Vector3");
ORRERY_CHECK_SIZE(Vector4, "Vector4");
ORRERY_CHECK_FIELD(Vector4, w, "Vector4");
ORRERY_CHECK_SIZE(Quaternion, "Quaternion");
ORRERY_CHECK_FIELD(Quaternion, x, "Quaternion");
ORRERY_CHECK_FIELD(Quaternion, w, "Quaternion");
ORRERY_CHECK_SIZE(Rect, "Rect");
ORRERY_CHECK_FIELD(Rect, width, "Rect");
ORRERY_CHECK_FIELD(Rect, height, "Rect");
ORRERY_CHECK_SIZE(ColorRGBA, "ColorRGBA");
ORRERY_CHECK_FIELD(ColorRGBA, r, "ColorRGBA");
ORRERY_CHECK_FIELD(ColorRGBA, a, "ColorRGBA");
ORRERY_CHECK_SIZE(ColorRGBA32, "ColorRGBA32");
ORRERY_CHECK_FIELD(ColorRGBA32, g, "ColorRGBA32");
ORRERY_CHECK_FIELD(ColorRGBA32, a, "ColorRGBA32");
ORRERY_CHECK_SIZE(LayerMask, "LayerMask");
ORRERY_CHECK_FIELD(LayerMask, bits, "LayerMask");
ORRERY_CHECK_SIZE(CenterExtentBox, "CenterExtentBox");
ORRERY_CHECK_FIELD(CenterExtentBox, center, "CenterExtentBox");
ORRERY_CHECK_FIELD(CenterExtentBox, extent, "CenterExtentBox");
ORRERY_CHECK_SIZE(Matrix4x4, "Matrix4x4");
// Field m21 is row 2, column 1. Column-major storage puts it at element 4 * 1 + 2 = 6, which is
// byte 24; row-major storage would give element 9, byte 36. A transposed matrix has the same size,
// so the size check alone would not notice it.
static_assert(EngineValueFieldOffset("Matrix4x4", "m21") == static_cast<int32_t>(offsetof(Matrix4x4, m) + 4 * (4 * 1 + 2)),
              "Matrix4x4 is column-major on both sides");
static_assert(EngineValueFieldOffset("Matrix4x4", "m03") == static_cast<int32_t>(offsetof(Matrix4x4, m) + 4 * 12),
              "the translation column");

#undef ORRERY_CHECK_FIELD
#undef ORRERY_CHECK_SIZE

TEST(EngineScriptContract, EveryClassAndMethodEntryIsNamedOnce) {
  std::set<std::string> names;
  for (const EngineScriptEntry& entry : kEngineScriptEntries) {
    SCOPED_TRACE(entry.index);
    switch (entry.kind) {
      case EngineEntryKind::kClass:
        // An ASSERT, since the name goes into a std::string two lines on, which must not be built
        // from null.
        ASSERT_NE(entry.className, nullptr);
        EXPECT_EQ(entry.methodName, nullptr);
        EXPECT_TRUE(names.insert(std::string(entry.className)).second) << entry.className;
        break;
      case EngineEntryKind::kMethod:
        ASSERT_NE(entry.className, nullptr);
        ASSERT_NE(entry.methodName, nullptr);
        // Methods are entered as "Class.Method", so two classes may share a method name, while the
        // same pair listed twice fails the insert.
        EXPECT_TRUE(names.insert(std::string(entry.className) + "." + entry.methodName).second);
        break;
      case EngineEntryKind::kArrayClass:
        // Both bounds are asserted first because arrayOf indexes the table just below. The element
        // class must have a lower index than the array entry that refers to it.
        ASSERT_GE(entry.arrayOf, 0);
        ASSERT_LT(entry.arrayOf, entry.index);
        EXPECT_EQ(kEngineScriptEntries[entry.arrayOf].kind, EngineEntryKind::kClass);
        break;
      case EngineEntryKind::kRuntimeValue:
      case EngineEntryKind::kUnused:
        EXPECT_EQ(entry.className, nullptr);
        EXPECT_FALSE(entry.required);
        break;
    }
  }
  // The value types of the layout table are classes of the engine table.
  for (const EngineValueField& field : kEngineValueFields)
    EXPECT_EQ(names.count(field.typeName), 1u) << field.typeName;
}

TEST(EngineScriptContract, RoleMethodNamesAreDistinctAndShareOnePattern) {
  std::set<std::string> names(std::begin(kBehaviourRoleMethodNames), std::end(kBehaviourRoleMethodNames));
  // The set drops duplicates, so its size reaches the role count only if no name occurs twice.
  EXPECT_EQ(names.size(), static_cast<size_t>(kBehaviourRoleCount));
  for (const std::string& name : names) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(name.rfind("On", 0), 0u) << name;
    EXPECT_GT(name.size(), 2u);
  }
}

struct FilterCase {
  int32_t filter;
  bool isInstance;
  uint32_t parameters;
  bool rejected;
};

TEST(ScriptMethodFilter, RejectsByKindAndParameters) {
  // Flags combine, and one that applies is enough to reject. The row with two flags passes because
  // its method is neither static nor has parameters. The own-class flag alone rejects nothing
  // here, as the function is told nothing about classes.
  const FilterCase cases[] = {
      {kMethodFilterNone, true, 3, false},
      {kMethodFilterRejectStatic, false, 0, true},
      {kMethodFilterRejectStatic, true, 0, false},
      {kMethodFilterRejectInstance, true, 0, true},
      {kMethodFilterRejectInstance, false, 2, false},
      {kMethodFilterRejectParameters, true, 1, true},
      {kMethodFilterRejectParameters | kMethodFilterRejectStatic, true, 0, false},
      {kMethodFilterOwnClassOnly, false, 5, false},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(ScriptMethodFilterRejects(c.filter, c.isInstance, c.parameters), c.rejected);
  }
}

}  // namespace
}  // namespace orrery::engine_script_contract_tests
