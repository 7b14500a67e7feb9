"""The binding generator: the shapes it makes and the tables it refuses."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "src", "bindings", "generator"))
import generate_bindings as generator  # noqa: E402

SHARED = """module Shared
value Vector3 = Vector3 include "core/math/Vector3.h"
class ObjectBase native ObjectBase
class EntityObject : ObjectBase native EntityObject
"""


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def table(self, name, text):
        path = os.path.join(self.folder.name, name + ".bindings")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
        return path

    def generate(self, text):
        shared = self.table("Shared", SHARED)
        module = self.table("Probe", "module Probe\n" + text)
        outputs = generator.generate([shared, module], "native", "script")
        return outputs[os.path.join("script", "Probe.cs")], outputs[os.path.join("native", "ProbeBindings.cpp")]

    def test_direct_types_become_extern_members_and_value_types_go_through_out_and_ref(self):
        script, native = self.generate(
            "class EntityObject\n"
            "get int Count = self->Count()\n"
            "get Vector3 Place = self->Place()\n"
            "set Vector3 Place = self->SetPlace(value)\n"
            "method bool Has(string name, EntityObject? other, int mode = 0) = self->Has(name, other, mode)\n")
        self.assertIn("public extern int Count { [MethodImpl(MethodImplOptions.InternalCall)] get; }", script)
        self.assertIn("extern void NativeGetPlace(out Vector3 result);", script)
        self.assertIn("extern void NativeSetPlace(ref Vector3 value);", script)
        self.assertIn("public extern bool Has(string name, EntityObject other, int mode = 0);", script)
        self.assertIn("ScriptBoolResult Entry_EntityObject_Has(ScriptObject* self_, ScriptString* name_, "
                      "ScriptObject* other_, int32_t mode_)", native)
        self.assertIn("OptionalNativeFromScriptWrapper<EntityObject>(other_)", native)
        self.assertIn('"Orrery.EntityObject::NativeGetPlace",', native)

    def test_utf16_strings_are_script_strings_read_in_place(self):
        script, native = self.generate(
            "class Tools static\n"
            "static method int Width(string16 text, string label) = Width(text, label)\n")
        self.assertIn("public static extern int Width(string text, string label);", script)
        self.assertIn("int32_t Entry_Tools_Width(ScriptString* text_, ScriptString* label_)", native)
        self.assertIn("const std::u16string_view text = ScriptStringUtf16Argument(text_);", native)
        self.assertIn("const LabeledString label = ScriptStringToLabeledString(label_);", native)

    def test_overloads_get_numbered_internal_calls(self):
        script, native = self.generate(
            "class Tools static\n"
            "static method int Pick(int a) = a\n"
            "static method int Pick(float a) = 1\n")
        self.assertIn("public static int Pick(int a) { return NativePick1(a); }", script)
        self.assertIn("public static int Pick(float a) { return NativePick2(a); }", script)
        self.assertIn('"Orrery.Tools::NativePick2",', native)

    def test_out_and_ref_parameters_reach_the_expression_as_references(self):
        script, native = self.generate(
            "class Tools static\n"
            "static method bool Split(Vector3 v, out float length, ref Vector3 direction) = Split(v, length, direction)\n")
        self.assertIn("public static bool Split(Vector3 v, out float length, ref Vector3 direction) "
                      "{ return NativeSplit(ref v, out length, ref direction); }", script)
        self.assertIn("extern bool NativeSplit(ref Vector3 v, out float length, ref Vector3 direction);", script)
        self.assertIn("float& length = *length_;", native)
        self.assertIn("Vector3& direction = *direction_;", native)

    def test_a_wrapper_whose_constructors_take_arguments_keeps_one_without_for_derived_classes(self):
        script, _ = self.generate(
            "class EntityObject\n"
            "ctor (int width, int height) = MakeSized(wrapper, width, height)\n")
        self.assertIn("public EntityObject(int width, int height) { NativeConstruct(width, height); }", script)
        self.assertIn("protected EntityObject() {}", script)
        script, _ = self.generate("class EntityObject\nctor () = Make(wrapper)\nctor (int width) = Make(wrapper)\n")
        self.assertNotIn("protected EntityObject()", script)

    def test_refused_calls_of_a_reporting_module_give_empty_arrays_and_strings(self):
        _, native = self.generate(
            "misuse report\n"
            "class Tools static\n"
            "static method Vector3[] Points(int count) [require count >= 0 \"no negative counts\"] = Points(count)\n"
            "static method string Name(int index) [index index < 4] = Name(index)\n")
        self.assertIn('{ return ScriptValueArrayResult<Vector3>(std::vector<Vector3>{}, "Orrery", "Vector3"); }', native)
        self.assertIn('{ return ScriptStringResult(""); }', native)
        _, raising = self.generate(
            "class Tools static\n"
            "static method Vector3[] Points(int count) [require count >= 0 \"no negative counts\"] = Points(count)\n")
        self.assertNotIn("std::vector<Vector3>{}", raising)

    def test_a_bound_raises_in_a_reporting_module_as_a_limit_does(self):
        _, native = self.generate(
            "misuse report\n"
            "class Tools static\n"
            "static method void Grow(int side) [bound side > 0 && side <= 64 \"a side lies in 1 to 64\"] = Grow(side)\n"
            "static method void Shrink(int side) [require side > 0 \"a side must be positive\"] = Shrink(side)\n")
        self.assertIn('RefuseMisuse(false, "Tools.Grow", "a side lies in 1 to 64")', native)
        self.assertIn('RefuseMisuse(true, "Tools.Shrink", "a side must be positive")', native)

    def test_internal_rows_stay_inside_the_engine_library(self):
        script, _ = self.generate("class Tools static\nstatic internal method void Release(IntPtr record) = (void)record\n")
        self.assertIn("internal static extern void Release(System.IntPtr record);", script)

    def test_three_dimensional_arrays_cross_with_their_three_lengths(self):
        script, native = self.generate(
            "class Tools static\n"
            "static method float[,,] Weights(int x) = Weights(x)\n"
            "static method void SetWeights(int x, float[,,] weights) = SetWeights(x, weights)\n")
        self.assertIn("public static void SetWeights(int x, float[,,] weights) { "
                      "NativeSetWeights(x, weights, weights == null ? 0 : weights.GetLength(0), "
                      "weights == null ? 0 : weights.GetLength(1), weights == null ? 0 : weights.GetLength(2)); }",
                      script)
        self.assertIn("extern void NativeSetWeights(int x, float[,,] weights, int weights_planes, int weights_rows, "
                      "int weights_columns);", script)
        self.assertIn("public static float[,,] Weights(int x) { return NativeWeights(x); }", script)
        self.assertIn("ScriptArray* weights_, int32_t weights_planes_, int32_t weights_rows_, "
                      "int32_t weights_columns_", native)
        self.assertIn("const ScriptGrid3View<float> weights = ScriptGrid3Argument<float>(weights_, weights_planes_, "
                      "weights_rows_, weights_columns_);", native)
        self.assertIn('return ScriptValueGrid3Result<float>(Weights(x), "System", "Single");', native)

    def test_a_filled_grid_is_the_scripts_own_array_written_in_place(self):
        script, native = self.generate(
            "class Tools static\n"
            "static method int Read(int x, fill float[,] into) = Read(x, into)\n")
        self.assertIn("NativeRead(x, into, into == null ? 0 : into.GetLength(0), into == null ? 0 : into.GetLength(1))",
                      script)
        self.assertIn("const ScriptGridSpan<float> into = ScriptWritableGridArgument<float>(into_, into_rows_, "
                      "into_columns_);", native)

    def test_refused_tables_name_their_line(self):
        cases = {
            "unknown type": ("class Tools static\nstatic method Gadget Make() = nullptr\n", "Probe.bindings:3"),
            "row outside a class": ("get int Count = 1\n", "a row outside a class"),
            "instance row in a static class": ("class Tools static\nget int Count = 1\n", "instance row"),
            "instance row without a native class": ("class Loose\nget int Count = 1\n", "no native class"),
            "property and method of one name": (
                "class Tools static\nstatic get int Count = 1\nstatic method int Count() = 1\n", "both"),
            "two getters": ("class Tools static\nstatic get int A = 1\nstatic get int A = 2\n", "two get rows"),
            "default on a value parameter": (
                "class Tools static\nstatic method void Go(Vector3 at = 0) = (void)at\n", "cannot have a default"),
            "conflicting native class": ("class EntityObject native Other\n", "has native Other"),
            "unreadable line": ("class Tools static\nfrobnicate\n", "cannot read"),
            "fill without an array": ("class Tools static\nstatic method void F(fill int v) = (void)v\n",
                                      "fill parameters are arrays"),
            "fill of a cube": ("class Tools static\nstatic method void F(fill int[,,] v) = (void)v\n",
                               "fill parameters are arrays or grids"),
            "index of no parameter": ("class Tools static\nstatic method int F(int a) [index b < 3] = a\n",
                                      "names no parameter"),
            "index of a float": ("class Tools static\nstatic method int F(float a) [index a < 3] = 1\n",
                                 "needs an integer"),
            "unreadable attribute": ("class Tools static\nstatic method int F(int a) [sometimes] = a\n",
                                     "cannot read the attribute"),
            "release outside a handle class": ("class Tools static\nrelease = delete self\n", "handle class"),
            "handle class without release": ("class Curve native CurveData handle\nctor () = new CurveData()\n",
                                             "needs a release row"),
            "array of a value holding references": (
                "value Item = ItemRecord references\nclass Tools static\nstatic method Item[] F() = Items()\n",
                "are only read"),
            "delegate taking an object": (
                "delegate Tick(EntityObject e)\nclass Tools static\nstatic method void F(Tick t) = (void)t\n",
                "delegate parameters"),
            "ref string": ("class Tools static\nstatic method void Name(ref string text) = (void)text\n",
                           "ref parameters must be numbers"),
            "UTF-16 string result": ("class Tools static\nstatic method string16 Name() = u\"\"\n",
                                     "string16 is a parameter type"),
            "UTF-16 string getter": ("class Tools static\nstatic get string16 Name = u\"\"\n",
                                     "string16 is a parameter type"),
            "out UTF-16 string": ("class Tools static\nstatic method void Name(out string16 text) = (void)text\n",
                                  "out parameters must be"),
            "cube of objects": ("class Tools static\nstatic method void F(EntityObject[,,] e) = (void)e\n",
                                "no three-dimensional arrays of EntityObject"),
            "cube of a value holding references": (
                "value Item = ItemRecord references\nclass Tools static\nstatic method void F(Item[,,] i) = (void)i\n",
                "which holds references"),
            "array of UTF-16 strings": ("class Tools static\nstatic method void Name(string16[] texts) = (void)texts\n",
                                        "no arrays of string16"),
            "default on a UTF-16 string": (
                "class Tools static\nstatic method void Name(string16 text = \"\") = (void)text\n",
                "cannot have a default"),
        }
        for name, (text, fragment) in cases.items():
            with self.subTest(name):
                with self.assertRaises(generator.TableError) as caught:
                    self.generate(text)
                self.assertIn(fragment, str(caught.exception))

    def test_a_name_registered_twice_is_refused(self):
        shared = self.table("Shared", SHARED)
        first = self.table("One", "module One\nclass Tools static\nstatic get int A = 1\n")
        second = self.table("Two", "module Two\nclass Tools static\nstatic get int A = 2\n")
        with self.assertRaises(generator.TableError) as caught:
            generator.generate([shared, first, second], "native", "script")
        self.assertIn("registered twice", str(caught.exception))

    def test_parameter_lists_split_as_the_languages_split_them(self):
        params = generator.parse_params('int a = 1 << 3, int b = (2 > 1) ? 4 : 0, string s = "x, y", int c = F(1, 2)',
                                        "here")
        self.assertEqual([(p.name, p.default) for p in params],
                         [("a", "1 << 3"), ("b", "(2 > 1) ? 4 : 0"), ("s", '"x, y"'), ("c", "F(1, 2)")])

    def test_comments_start_after_literals_that_end_in_a_backslash(self):
        cases = {
            'get string A = "a\\\\"  # note': 'get string A = "a\\\\"  ',
            "get int B = '\\\\' # note": "get int B = '\\\\' ",
            'get string C = "\\"#\\""  # note': 'get string C = "\\"#\\""  ',
            "get int D = 1 # '": "get int D = 1 ",
        }
        for line, kept in cases.items():
            with self.subTest(line):
                self.assertEqual(generator.strip_comment(line), kept)

    def test_every_entry_has_an_exception_barrier_and_checks_come_first(self):
        _, native = self.generate(
            "class Tools static\n"
            "static method int Pick(int[] values, int index) [main] [index index < values.size()] = values[index]\n")
        body = native[native.index("Entry_Tools_Pick"):]
        self.assertLess(body.index("try {"), body.index("IsScriptMainThread()"))
        self.assertLess(body.index("IsScriptMainThread()"), body.index("ScriptArrayArgument"))
        self.assertLess(body.index("RefuseIndexOutOfRange(false"), body.index("return static_cast<int32_t>(values[index])"))
        self.assertIn('RaiseScriptExceptionForNativeFailure("Tools.Pick");', body)

    def test_a_reporting_module_reports_its_checks(self):
        _, native = self.generate("misuse report\nclass Tools static\n"
                                  'static method float Root(float v) [require v >= 0 "no negatives"] = v\n')
        self.assertIn('RefuseMisuse(true, "Tools.Root", "no negatives"); return 0;', native)

    def test_every_row_checks_the_calling_thread_unless_it_is_declared_safe_from_any(self):
        cases = {
            "a row by default": ("", "static method int Pick(int a) = a\n", True),
            "a row of a reporting module": ("misuse report\n", "static method int Pick(int a) = a\n", True),
            "a row marked any thread": ("", "static method int Pick(int a) [any thread] = a\n", False),
            "a row of an any-thread module": ("any thread\n", "static method int Pick(int a) = a\n", False),
            "a row marked main in an any-thread module": ("any thread\n", "static method int Pick(int a) [main] = a\n",
                                                          True),
        }
        for name, (head, row, checked) in cases.items():
            with self.subTest(name):
                _, native = self.generate(head + "class Tools static\n" + row)
                body = native[native.index("Entry_Tools_Pick"):]
                if checked:
                    self.assertIn('if (!IsScriptMainThread()) { RefuseOffMainThread("Tools.Pick"); return 0; }', body)
                else:
                    self.assertNotIn("IsScriptMainThread()", body)

    def test_constructors_and_instance_rows_check_the_thread_and_release_rows_do_not(self):
        _, native = self.generate(
            "class Curve native CurveData handle\n"
            "ctor (int keys) = new CurveData(keys)\n"
            "release = delete self\n"
            "get int Keys = self->Keys()\n")
        construct = native[native.index("Entry_Curve_NativeConstruct"):native.index("Entry_Curve_NativeRelease")]
        release = native[native.index("Entry_Curve_NativeRelease"):native.index("Entry_Curve_NativeGetKeys")]
        keys = native[native.index("Entry_Curve_NativeGetKeys"):]
        self.assertIn('RefuseOffMainThread("Curve constructor")', construct)
        self.assertNotIn("IsScriptMainThread()", release)
        self.assertIn('RefuseOffMainThread("Curve.Keys")', keys)

    def test_a_row_cannot_be_both_main_and_any_thread(self):
        with self.assertRaisesRegex(generator.TableError, "either"):
            self.generate("class Tools static\nstatic method int Pick(int a) [main] [any thread] = a\n")

    def test_a_refused_constructor_raises_even_in_a_reporting_module(self):
        _, reported = self.generate(
            "misuse report\nclass Box native BoxData\n"
            'ctor (int side) [require side > 0 "a side must be positive"] = MakeBox(wrapper, side)\n')
        self.assertIn('RefuseConstruction("Box constructor", "a side must be positive"); return;', reported)
        self.assertNotIn("RefuseMisuse(true", reported)
        _, raised = self.generate(
            "class Box native BoxData\n"
            'ctor (int side) [require side > 0 "a side must be positive"] = MakeBox(wrapper, side)\n')
        self.assertIn('RefuseMisuse(false, "Box constructor", "a side must be positive"); return;', raised)

    def test_a_size_past_its_limit_raises_in_every_module(self):
        for head in ("", "misuse report\n"):
            with self.subTest(head or "raising module"):
                _, native = self.generate(head + "class Tools static\n"
                                          "static set int Count [limit value <= kMaxCount] = SetCount(value)\n")
                self.assertIn("if (const int64_t limit_ = static_cast<int64_t>(kMaxCount); "
                              "static_cast<int64_t>(value) > limit_) {", native)
                self.assertIn('RefuseOverLimit("Tools.Count", "value", value, limit_);', native)
        with self.assertRaisesRegex(generator.TableError, "needs an integer parameter"):
            self.generate("class Tools static\nstatic set float Count [limit value <= 4] = SetCount(value)\n")

    def test_every_entry_but_a_release_row_works_inside_a_script_allocation_scope(self):
        _, native = self.generate(
            "class Curve native CurveData handle\n"
            "ctor (int keys) = new CurveData(keys)\n"
            "release = delete self\n"
            "get int Keys = self->Keys()\n")
        construct = native[native.index("Entry_Curve_NativeConstruct"):native.index("Entry_Curve_NativeRelease")]
        release = native[native.index("Entry_Curve_NativeRelease"):native.index("Entry_Curve_NativeGetKeys")]
        keys = native[native.index("Entry_Curve_NativeGetKeys"):]
        for body in (construct, keys):
            self.assertLess(body.index("try {"), body.index("const ScriptAllocationScope allocationScope_;"))
            self.assertLess(body.index("const ScriptAllocationScope allocationScope_;"), body.index("IsScriptMainThread()"))
        self.assertNotIn("ScriptAllocationScope", release)

    def test_value_sizes_are_listed_for_the_start_up_check(self):
        shared = self.table("Shared", SHARED)
        outputs = generator.generate([shared], "native", "script")
        self.assertIn('{"Orrery", "Vector3", sizeof(Vector3)},', outputs[os.path.join("native", "SharedBindings.cpp")])
        self.assertIn("&kSharedBindingTable, kSharedValueLayouts, kSharedValueLayoutCount}",
                      outputs[os.path.join("native", "BindingModuleList.cpp")])

    def test_a_features_tables_are_kept_out_of_the_core_list_and_registered_together_in_order(self):
        shared = self.table("Shared", SHARED)
        first = self.table("Roads", "module Roads\nfeature Travel\nclass Maps static\nstatic get int Count = 1\n")
        second = self.table("Signs", "module Signs\nfeature Travel\nclass Boards static\nstatic get int Count = 2\n")
        outputs = generator.generate([shared, first, second], "native", "script")
        listing = outputs[os.path.join("native", "BindingModuleList.cpp")]
        core = listing[listing.index("kCoreBindingModules[]"):listing.index("kCoreBindingModuleCount")]
        self.assertIn('"Shared"', core)
        self.assertNotIn('"Roads"', core)
        self.assertIn("const size_t kCoreBindingModuleCount = 1;", listing)
        feature = listing[listing.index("kTravelFeatureBindingModules[]"):]
        self.assertLess(feature.index('{"Roads", &RegisterRoadsBindings'), feature.index('{"Signs", &RegisterSignsBindings'))
        self.assertIn("bool RegisterTravelFeatureBindings() {\n"
                      "  return RegisterBindingModuleGroup(kTravelFeatureBindingModules, 2);", listing)
        # Their rows are listed with every other row, after the core ones.
        names = outputs[os.path.join("native", "BindingNames.txt")].split()
        self.assertEqual(names[-2:], ["Orrery.Maps::get_Count", "Orrery.Boards::get_Count"])

    def test_a_feature_line_comes_once_before_the_rows(self):
        for text in ("feature A\nfeature B\n", "class Tools static\nstatic get int C = 1\nfeature A\n"):
            with self.assertRaisesRegex(generator.TableError, "comes once, before the rows"):
                self.generate(text)

    def test_handle_classes_keep_their_native_object_and_release_it_once(self):
        script, native = self.generate(
            "class Curve native CurveData handle\n"
            "ctor (int keys) = new CurveData(keys)\n"
            "release = delete self\n"
            "get int Keys = self->Keys()\n")
        self.assertIn("public Curve(int keys) { nativeHandle = NativeConstruct(keys); }", script)
        self.assertIn("Interlocked.Exchange(ref nativeHandle, System.IntPtr.Zero)", script)
        self.assertIn("int result = NativeGetKeys(nativeHandle); GC.KeepAlive(this); return result;", script)
        self.assertIn('static_cast<CurveData*>(NativeFromOwnedHandle(self_, "Curve"))', native)
        self.assertIn("void Entry_Curve_NativeRelease(void* self_)", native)

    def test_handle_results_are_adopted_and_handles_released_by_scripts(self):
        script, native = self.generate(
            "class Curve native CurveData handle\n"
            "release = delete self\n"
            "method Curve? Copy() = self->Copy()\n")
        self.assertIn("public void Release() { ReleaseNative(); GC.SuppressFinalize(this); }", script)
        self.assertIn("System.IntPtr result = NativeCopy(nativeHandle); GC.KeepAlive(this); "
                      "return Curve.AdoptNative(result);", script)
        self.assertIn("static extern System.IntPtr NativeCopy(System.IntPtr nativeHandle);", script)
        self.assertIn("return static_cast<void*>(static_cast<CurveData*>(self->Copy()));", native)

    def test_hashes_inside_expressions_are_not_comments(self):
        _, native = self.generate('class Tools static\nstatic get string Mark = "#1"  # a comment\n')
        self.assertIn('return ScriptStringResult("#1");', native)


# A probe module whose expressions call functions of a header written
# beside it, each declared with the exact types the entries must hand over
# (references for out and ref parameters, a pointer for an optional object).
PROBE_TABLE = """module Probe
include "Probe.h"
class EntityObject
get int Count = ProbeCount(self)
get Vector3 Place = ProbePlace(self)
set Vector3 Place = ProbeSetPlace(self, value)
method bool Has(string name, EntityObject? other, int mode = 0) = ProbeHas(self, name, other, mode)
class Tools static
static method int Pick(int a) = a
static method int Pick(float a) = 1
static method bool Split(Vector3 v, out float length, ref Vector3 direction) = ProbeSplit(v, length, direction)
static get string Mark = "#1"
"""

PROBE_HEADER = """#pragma once
#include "core/math/Vector3.h"
#include "core/objects/EntityObject.h"
#include "core/text/LabeledString.h"
namespace orrery {
int32_t ProbeCount(EntityObject* self);
Vector3 ProbePlace(EntityObject* self);
void ProbeSetPlace(EntityObject* self, const Vector3& value);
bool ProbeHas(EntityObject* self, const LabeledString& name, EntityObject* other, int32_t mode);
bool ProbeSplit(const Vector3& v, float& length, Vector3& direction);
}  // namespace orrery
"""

# What the engine library holds of the shared types, for compiling the
# generated script side alone.
SCRIPT_STUBS = """namespace Orrery {
public struct Vector3 { public float x, y, z; }
public partial class ObjectBase { }
public partial class EntityObject : ObjectBase { }
}
"""


class GeneratedCodeCompiles(unittest.TestCase):
    """Both sides of a generated module go through their compilers: the
    native entries against the project's own headers, the script side
    against the shared types."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.source = os.environ.get("ORRERY_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
        self.compiler = os.environ.get("ORRERY_CXX", "c++")
        self.script_compiler = os.environ.get("ORRERY_MCS", "mcs")

    def write(self, name, text):
        path = os.path.join(self.folder.name, name)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
        return path

    def run_tool(self, command):
        result = subprocess.run(command, capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 0, " ".join(command) + "\n" + result.stdout + result.stderr)

    def test_the_native_entries_and_the_script_side_compile(self):
        shared = self.write("Shared.bindings", SHARED)
        probe = self.write("Probe.bindings", PROBE_TABLE)
        self.write("Probe.h", PROBE_HEADER)
        outputs = generator.generate([shared, probe], "native", "script")
        native = self.write("ProbeBindings.cpp", outputs[os.path.join("native", "ProbeBindings.cpp")])
        script = self.write("Probe.cs", outputs[os.path.join("script", "Probe.cs")])
        stubs = self.write("Stubs.cs", SCRIPT_STUBS)
        self.run_tool([self.compiler, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                       "-I", os.path.join(self.source, "src"), "-I", self.folder.name, native])
        self.run_tool([self.script_compiler, "-target:library", "-nologo", "-warnaserror",
                       "-out:" + os.path.join(self.folder.name, "Probe.dll"), stubs, script])


if __name__ == "__main__":
    unittest.main()
