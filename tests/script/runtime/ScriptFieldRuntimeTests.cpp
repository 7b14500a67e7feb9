// Stored fields of script behaviours on a running runtime: every field kind
// through every archive kind and both byte orders, the field filter, base
// classes first, the nesting limit, reading by name after the class
// changed, references of the wrong class and to destroyed objects, cloned
// entities and hostile stored bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "content/StoredValueCodec.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/BinaryObjectReader.h"
#include "core/archive/BinaryObjectWriter.h"
#include "core/archive/FieldLayoutBuilder.h"
#include "core/archive/NamedFieldReader.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "core/archive/PageProviders.h"
#include "core/archive/StoredNames.h"
#include "core/archive/SwappedBinaryObjectReader.h"
#include "core/objects/ObjectCloning.h"
#include "core/objects/EntityObject.h"
#include "script/ScriptFieldTransfer.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::script_field_runtime_tests {
namespace {

using test::ScriptTestRuntime;
using test::ScriptTestWorld;
using test::TextOf;

std::string Describe(ScriptBehaviourComponent* behaviour, const char* method = "Describe") {
  return TextOf(ScriptTestWorld::CallOn(behaviour, method));
}

// One behaviour's stored script fields: bytes in the machine's order and
// the layout they follow.
struct StoredFields {
  ArchiveByteArray bytes{kLabelTempScratch};
  FieldLayoutNode layout;
};

ScriptFieldOwner OwnerOf(ScriptBehaviourComponent* behaviour) {
  return ScriptFieldOwner{behaviour->GetInstanceId(), "test"};
}

StoredFields Store(ScriptBehaviourComponent* behaviour) {
  StoredFields stored;
  ScriptObject* object = behaviour->GetBoundScriptObject();
  ScriptClass* scriptClass = behaviour->GetScriptClass();
  {
    ByteArrayPageSink sink(stored.bytes);
    BinaryObjectWriter writer(0);
    EXPECT_TRUE(writer.Open(sink));
    TransferScriptFields(writer, object, scriptClass, OwnerOf(behaviour));
    EXPECT_TRUE(writer.Close());
  }
  FieldLayoutBuilder builder(stored.layout, 0, nullptr, 0);
  builder.BeginField(kRootFieldName, "ScriptFields", nullptr, 0);
  TransferScriptFields(builder, object, scriptClass, OwnerOf(behaviour));
  builder.EndField();
  return stored;
}

enum class ReadKind { kNative, kSwapped, kNamed, kNamedSwapped };

const char* ReadKindName(ReadKind kind) {
  switch (kind) {
    case ReadKind::kNative: return "Native";
    case ReadKind::kSwapped: return "Swapped";
    case ReadKind::kNamed: return "Named";
    case ReadKind::kNamedSwapped: return "NamedSwapped";
  }
  return "?";
}

// Reads the stored fields into another behaviour in the given kind; the
// swapped kinds read the bytes turned into the other byte order first.
// `match`: the comparisons kept across reads of one stored layout, as an
// object-store file keeps them for its objects of one type.
void ReadInto(const StoredFields& stored, ReadKind kind, ScriptBehaviourComponent* behaviour,
              StoredLayoutMatch* match = nullptr) {
  ArchiveByteArray bytes(kLabelTempScratch);
  bytes.Reserve(stored.bytes.Size() + 1);
  bytes.Resize(stored.bytes.Size());
  if (stored.bytes.Size() != 0) std::memcpy(bytes.Data(), stored.bytes.Data(), stored.bytes.Size());
  const bool swapped = kind == ReadKind::kSwapped || kind == ReadKind::kNamedSwapped;
  if (swapped) {
    LabeledString error;
    ASSERT_TRUE(SwapStoredBytes(stored.layout, bytes.Data(), bytes.Size(), 0, true, error)) << error.CStr();
  }
  ByteArrayPageSource source(bytes);
  ScriptObject* object = behaviour->GetBoundScriptObject();
  ScriptClass* scriptClass = behaviour->GetScriptClass();
  if (kind == ReadKind::kNamed || kind == ReadKind::kNamedSwapped) {
    NamedFieldReader reader;
    reader.Init(&stored.layout, 0, bytes.Size(), swapped ? kArchiveSwapped : 0);
    reader.SetLayoutMatch(match);
    reader.Open(source);
    ASSERT_NE(reader.BeginField(kRootFieldName, "ScriptFields", nullptr), NamedFieldReader::kFieldAbsent);
    TransferScriptFields(reader, object, scriptClass, OwnerOf(behaviour));
    reader.EndField();
    reader.Close();
  } else if (swapped) {
    SwappedBinaryObjectReader reader(0);
    reader.Open(source, 0, bytes.Size());
    TransferScriptFields(reader, object, scriptClass, OwnerOf(behaviour));
    EXPECT_EQ(reader.Close(), bytes.Size());
  } else {
    BinaryObjectReader reader(0);
    reader.Open(source, 0, bytes.Size());
    TransferScriptFields(reader, object, scriptClass, OwnerOf(behaviour));
    EXPECT_EQ(reader.Close(), bytes.Size());
  }
}

// The stored fields after an Int32 field named `name` that comes first
// (one the class no longer has, or under a name of its own).
// The stored fields with an Int32 field before them (or after them).
StoredFields WithRetiredField(const StoredFields& stored, const char* name, int32_t value, bool after) {
  StoredFields out;
  out.bytes.Reserve(stored.bytes.Size() + 4);
  out.bytes.Resize(stored.bytes.Size() + 4);
  uint8_t* data = out.bytes.Data();
  std::memcpy(after ? data + stored.bytes.Size() : data, &value, 4);
  if (stored.bytes.Size() != 0) std::memcpy(after ? data : data + 4, stored.bytes.Data(), stored.bytes.Size());
  out.layout.typeName = stored.layout.typeName;
  out.layout.fieldName = stored.layout.fieldName;
  if (after) {
    for (size_t i = 0; i < stored.layout.ChildCount(); ++i) *out.layout.AddChild() = stored.layout.Child(i);
  }
  FieldLayoutNode* retired = out.layout.AddChild();
  retired->typeName = kInt32TypeName;
  retired->fieldName = name;
  retired->byteSize = 4;
  retired->metaFlags = kMetaScriptField;
  if (!after) {
    for (size_t i = 0; i < stored.layout.ChildCount(); ++i) *out.layout.AddChild() = stored.layout.Child(i);
  }
  return out;
}

StoredFields WithLeadingField(const StoredFields& stored, const char* name, int32_t value) {
  return WithRetiredField(stored, name, value, false);
}

// The stored fields with their first children stored as `front` names them
// (their indices among the stored children; -1: a retired Int32 holding 5),
// then the children after the highest named, as a class changed among its
// first fields since would find them. The children named take four bytes
// each (a number, or a bool or byte padded to four).
StoredFields WithFrontAs(const StoredFields& stored, const std::vector<int>& front) {
  auto unitBytes = [&](size_t index) {
    const FieldLayoutNode& child = stored.layout.Child(index);
    if (child.byteSize == 4) return true;
    return child.byteSize == 1 && (child.metaFlags & kMetaAlignAfter) != 0;
  };
  StoredFields out;
  out.layout.typeName = stored.layout.typeName;
  out.layout.fieldName = stored.layout.fieldName;
  std::vector<uint8_t> bytes;
  int highest = -1;
  for (int index : front) {
    if (index < 0) {
      FieldLayoutNode* retired = out.layout.AddChild();
      retired->typeName = kInt32TypeName;
      retired->fieldName = "retired";
      retired->byteSize = 4;
      retired->metaFlags = kMetaScriptField;
      const int32_t value = 5;
      bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + 4);
      continue;
    }
    EXPECT_TRUE(unitBytes(static_cast<size_t>(index))) << stored.layout.Child(static_cast<size_t>(index)).fieldName.CStr();
    *out.layout.AddChild() = stored.layout.Child(static_cast<size_t>(index));
    bytes.insert(bytes.end(), stored.bytes.Data() + 4 * index, stored.bytes.Data() + 4 * index + 4);
    highest = std::max(highest, index);
  }
  for (size_t i = 0; i <= static_cast<size_t>(highest); ++i) EXPECT_TRUE(unitBytes(i));
  for (size_t i = static_cast<size_t>(highest + 1); i < stored.layout.ChildCount(); ++i)
    *out.layout.AddChild() = stored.layout.Child(i);
  bytes.insert(bytes.end(), stored.bytes.Data() + 4 * (highest + 1), stored.bytes.Data() + stored.bytes.Size());
  out.bytes.Reserve(bytes.size());
  out.bytes.Resize(bytes.size());
  std::memcpy(out.bytes.Data(), bytes.data(), bytes.size());
  return out;
}

class ScriptFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ScriptTestWorld::Take();
    ScriptTestRuntime::ClearReports();
  }
  ScriptBehaviourComponent* Make(const char* className, const char* entityName = "Holder") {
    EntityObject* entity = ScriptTestWorld::MakeEntity(entityName);
    ScriptBehaviourComponent* behaviour = ScriptTestWorld::AddBehaviour(entity, className);
    EXPECT_NE(behaviour, nullptr);
    EXPECT_NE(behaviour->GetBoundScriptObject(), nullptr);
    return behaviour;
  }
  // The script behaviour of a clone of the source's entity (the last one,
  // when there are more); none when the clone failed.
  static ScriptBehaviourComponent* CloneOf(ScriptBehaviourComponent* source) {
    auto* entity = static_cast<EntityObject*>(CloneObject(source->GetEntity()));
    EXPECT_NE(entity, nullptr);
    if (entity == nullptr) return nullptr;
    ScriptBehaviourComponent* copy = nullptr;
    for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
      if (ObjectBase* component = entity->GetComponentAt(i); component->GetClassId() == ScriptBehaviourComponent::kClassId)
        copy = static_cast<ScriptBehaviourComponent*>(component);
    }
    return copy;
  }
};

class ScriptFieldKindTest : public ScriptFieldTest, public ::testing::WithParamInterface<ReadKind> {};

TEST_P(ScriptFieldKindTest, EveryFieldKindComesBackAsItWasWritten) {
  ScriptBehaviourComponent* source = Make("FieldProbe", "Source");
  ScriptTestWorld::CallOn(source, "Fill");
  const StoredFields stored = Store(source);
  // Writing made the empty slot of the nested array a constructed object.
  const std::string expected = Describe(source);
  EXPECT_NE(expected.find("leaves=[{3,'x'};{0.5,'leaf'}]"), std::string::npos) << expected;

  ScriptBehaviourComponent* target = Make("FieldProbe", "Target");
  ReadInto(stored, GetParam(), target);
  EXPECT_EQ(Describe(target), expected);
  // The references are the source's objects, not the target's own.
  EXPECT_EQ(Describe(target, "Ownership"), "False,False,False");
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty()) << ScriptTestRuntime::Reports().front().text;
}

TEST_P(ScriptFieldKindTest, EmptyFieldsComeBackAsEmptyValuesNotNone) {
  ScriptBehaviourComponent* source = Make("FieldProbe");
  const StoredFields stored = Store(source);
  ScriptBehaviourComponent* target = Make("FieldProbe");
  ReadInto(stored, GetParam(), target);
  const std::string text = Describe(target);
  for (const char* part : {"title=''", "ints=[]", "names=[]", "intList=[]", "leafList=[]", "targets=[]",
                           "inner={1,'inner',0,0,0}", "target=<none>"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(AllReaders, ScriptFieldKindTest,
                         ::testing::Values(ReadKind::kNative, ReadKind::kSwapped, ReadKind::kNamed,
                                           ReadKind::kNamedSwapped),
                         [](const ::testing::TestParamInfo<ReadKind>& info) { return ReadKindName(info.param); });

TEST_F(ScriptFieldTest, OnlyOpenOrMarkedInstanceFieldsOfStoredKindsAreStored) {
  ScriptBehaviourComponent* source = Make("FilterProbe");
  ScriptTestWorld::CallOn(source, "Mark");
  const StoredFields stored = Store(source);
  ScriptBehaviourComponent* target = Make("FilterProbe");
  ReadInto(stored, ReadKind::kNative, target);
  EXPECT_EQ(Describe(target),
            "open=50 hidden=2 marked=50 family=4 markedFamily=50 assembly=6 notStored=9 markedNotStored=10 "
            "short=11 long=12 own=0");
  // The enumeration over a 64-bit integer is reported on every pass.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("field 'longKind'").size(), 3u);
}

TEST_F(ScriptFieldTest, TheClassAttributeStoresEveryFieldOfItsClass) {
  ScriptBehaviourComponent* source = Make("StoreAllProbe");
  ScriptTestWorld::CallOn(source, "Mark");
  ScriptBehaviourComponent* target = Make("StoreAllProbe");
  ReadInto(Store(source), ReadKind::kNamed, target);
  EXPECT_EQ(Describe(target), "hidden=50 family=50");
}

TEST_F(ScriptFieldTest, BaseClassFieldsComeFirst) {
  ScriptBehaviourComponent* source = Make("DerivedProbe");
  ScriptTestWorld::CallOn(source, "Mark");
  const StoredFields stored = Store(source);
  ASSERT_EQ(stored.bytes.Size(), 8u);
  int32_t words[2];
  std::memcpy(words, stored.bytes.Data(), 8);
  EXPECT_EQ(words[0], 11);
  EXPECT_EQ(words[1], 22);
  ASSERT_EQ(stored.layout.ChildCount(), 2u);
  EXPECT_EQ(stored.layout.Child(0).fieldName.View(), "baseValue");
  EXPECT_EQ(stored.layout.Child(0).metaFlags & kMetaScriptField, kMetaScriptField);
}

TEST_F(ScriptFieldTest, NestingStopsBelowTheDeepestStoredLevel) {
  ScriptBehaviourComponent* source = Make("DepthProbe");
  ScriptTestWorld::CallOn(source, "Build12");
  const StoredFields stored = Store(source);
  EXPECT_EQ(Describe(source), "1,2,3,4,5,6,7,8,9,10,11,12");
  ScriptBehaviourComponent* target = Make("DepthProbe");
  for (ReadKind kind : {ReadKind::kNative, ReadKind::kNamed}) {
    ScriptTestWorld::CallOn(target, "Clear");
    ReadInto(stored, kind, target);
    EXPECT_EQ(Describe(target), "1,2,3,4,5,6,7,8") << ReadKindName(kind);
  }
  // An empty chain is filled down to the same level by a write.
  ScriptTestWorld::CallOn(source, "Clear");
  Store(source);
  EXPECT_EQ(Describe(source), "0,0,0,0,0,0,0,0");
}

TEST_F(ScriptFieldTest, ReadingByNameFollowsTheClassAsItIsNow) {
  ScriptBehaviourComponent* source = Make("FieldProbe");
  ScriptTestWorld::CallOn(source, "Fill");
  const StoredFields stored = Store(source);
  NamedFieldReader::RegisterPrimitiveConverters();
  ScriptBehaviourComponent* target = Make("ChangedProbe");
  ReadInto(stored, ReadKind::kNamed, target);
  // Widened numbers and an int that became a float converted, a field
  // stored as a kind that does not convert kept and reported, a new field
  // at its default.
  EXPECT_EQ(Describe(target),
            "speed=2.5 small=201 count=-123456 added=77 v3='kept' names=['a';'';'ccc'] inner={42,'deep',9,8,7}");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("field 'count'").size(), 0u);
  for (const char* field : {"field 'v3'"}) {
    const auto reports = ScriptTestRuntime::ReportsContaining(field);
    ASSERT_EQ(reports.size(), 1u) << field;
    EXPECT_EQ(reports[0].instanceId, target->GetInstanceId());
  }
  EXPECT_NE(ScriptTestRuntime::ReportsContaining("field 'v3' is stored as Vector3").size(), 0u);
}

TEST_F(ScriptFieldTest, FieldsStoredAsTheClassLaysThemOutAfterARetiredOneReadByNameInPlace) {
  ScriptBehaviourComponent* source = Make("FieldProbe", "Source");
  ScriptTestWorld::CallOn(source, "Fill");
  const StoredFields stored = WithLeadingField(Store(source), "retired", 5);
  const std::string expected = Describe(source);
  for (const ReadKind kind : {ReadKind::kNamed, ReadKind::kNamedSwapped}) {
    SCOPED_TRACE(ReadKindName(kind));
    ScriptBehaviourComponent* target = Make("FieldProbe", "Target");
    ReadInto(stored, kind, target);
    EXPECT_EQ(Describe(target), expected);
    EXPECT_EQ(Describe(target, "Ownership"), "False,False,False");
    EXPECT_TRUE(ScriptTestRuntime::Reports().empty()) << ScriptTestRuntime::Reports().front().text;
  }
}

TEST_F(ScriptFieldTest, FieldsStoredAsTheClassLaysThemOutBeforeARetiredOneReadByNameInPlace) {
  ScriptBehaviourComponent* source = Make("FieldProbe", "Source");
  ScriptTestWorld::CallOn(source, "Fill");
  const StoredFields stored = WithRetiredField(Store(source), "retired", 5, true);
  const std::string expected = Describe(source);
  for (const ReadKind kind : {ReadKind::kNamed, ReadKind::kNamedSwapped}) {
    SCOPED_TRACE(ReadKindName(kind));
    ScriptBehaviourComponent* target = Make("FieldProbe", "Target");
    ReadInto(stored, kind, target);
    EXPECT_EQ(Describe(target), expected);
    EXPECT_EQ(Describe(target, "Ownership"), "False,False,False");
    EXPECT_TRUE(ScriptTestRuntime::Reports().empty()) << ScriptTestRuntime::Reports().front().text;
  }
}

TEST_F(ScriptFieldTest, ARetiredFieldUnderTheNameOfTheFirstFieldIsWhatTheSearchByNameFindsForIt) {
  ScriptBehaviourComponent* source = Make("FieldProbe", "Source");
  ScriptTestWorld::CallOn(source, "Fill");
  // `flag` stored twice: first as an Int32 holding 0, then as the class
  // lays it out (true).
  const StoredFields stored = WithLeadingField(Store(source), "flag", 0);
  std::string expected = Describe(source);
  ASSERT_EQ(expected.find("flag=True "), 0u) << expected;
  expected.replace(0, 10, "flag=False ");
  ScriptBehaviourComponent* target = Make("FieldProbe", "Target");
  ReadInto(stored, ReadKind::kNamed, target);
  EXPECT_EQ(Describe(target), expected);
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty()) << ScriptTestRuntime::Reports().front().text;
}

TEST_F(ScriptFieldTest, AReferenceToAnObjectOfAnotherClassReadsAsNoneWithAReport) {
  ScriptBehaviourComponent* target = Make("CameraHolder");
  // The stored reference names an entity (references in memory are
  // instance ids).
  EntityObject* entity = ScriptTestWorld::MakeEntity("NotACamera");
  ArchiveByteArray bytes(kLabelTempScratch);
  bytes.Reserve(8);
  bytes.Resize(8);
  const int32_t words[2] = {entity->GetInstanceId(), 0};
  std::memcpy(bytes.Data(), words, 8);
  ByteArrayPageSource source(bytes);
  BinaryObjectReader reader(0);
  reader.Open(source, 0, 8);
  TransferScriptFields(reader, target->GetBoundScriptObject(), target->GetScriptClass(), OwnerOf(target));
  reader.Close();
  EXPECT_EQ(Describe(target), "view=<none>");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("field 'view'").size(), 1u);
}

TEST_F(ScriptFieldTest, AReferenceToADestroyedObjectReadsAsNone) {
  ScriptBehaviourComponent* source = Make("FieldProbe", "Doomed");
  ScriptTestWorld::CallOn(source, "Fill");
  ScriptBehaviourComponent* target = Make("FieldProbe");
  const StoredFields stored = Store(source);
  ScriptTestWorld::Destroy(source->GetEntity());
  ReadInto(stored, ReadKind::kNative, target);
  const std::string text = Describe(target);
  EXPECT_NE(text.find("target=<none> place=<none> peer=<none>"), std::string::npos) << text;
  EXPECT_NE(text.find("targets=[<none>;<none>;<none>]"), std::string::npos) << text;
}

TEST_F(ScriptFieldTest, ACloneCopiesValuesAndPointsItsOwnReferencesAtTheClone) {
  ScriptBehaviourComponent* source = Make("FieldProbe", "Original");
  ScriptTestWorld::CallOn(source, "Fill");
  ScriptBehaviourComponent* copy = CloneOf(source);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->GetBoundScriptObject(), source->GetBoundScriptObject());
  EXPECT_EQ(Describe(copy), Describe(source));
  EXPECT_EQ(Describe(copy, "Ownership"), "True,True,True");
  EXPECT_EQ(Describe(source, "Ownership"), "True,True,True");
}

class ScriptFieldDamageTest : public ScriptFieldTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Reads damaged bytes in the class's order and by name with the layout
  // they were written with.
  void ReadDamaged(const ArchiveByteArray& bytes, const FieldLayoutNode& layout, const char* probe) {
    ByteArrayPageSource source(bytes);
    {
      ScriptBehaviourComponent* target = Make(probe);
      BinaryObjectReader reader(0);
      reader.Open(source, 0, bytes.Size());
      TransferScriptFields(reader, target->GetBoundScriptObject(), target->GetScriptClass(), OwnerOf(target));
      reader.Close();
      EXPECT_FALSE(Describe(target).empty());
      ScriptTestWorld::Destroy(target->GetEntity());
    }
    ScriptBehaviourComponent* target = Make(probe);
    NamedFieldReader reader;
    reader.Init(&layout, 0, bytes.Size(), 0);
    reader.Open(source);
    ASSERT_NE(reader.BeginField(kRootFieldName, "ScriptFields", nullptr), NamedFieldReader::kFieldAbsent);
    TransferScriptFields(reader, target->GetBoundScriptObject(), target->GetScriptClass(), OwnerOf(target));
    reader.EndField();
    reader.Close();
    EXPECT_FALSE(Describe(target).empty());
    ScriptTestWorld::Destroy(target->GetEntity());
  }
};

TEST_P(ScriptFieldDamageTest, DamagedStoredBytesReadAsEmptyValuesWithoutHarm) {
  const char* const probe = GetParam();
  ScriptBehaviourComponent* source = Make(probe);
  ScriptTestWorld::CallOn(source, "Fill");
  const StoredFields stored = Store(source);
  // Every prefix, and every count word set to a huge number.
  for (uint32_t cut = 0; cut < stored.bytes.Size(); cut += 7) {
    ArchiveByteArray bytes(kLabelTempScratch);
    bytes.Reserve(cut + 1);
    bytes.Resize(cut);
    if (cut != 0) std::memcpy(bytes.Data(), stored.bytes.Data(), cut);
    ReadDamaged(bytes, stored.layout, probe);
  }
  for (uint32_t at = 0; at + 4 <= stored.bytes.Size(); at += 4) {
    ArchiveByteArray bytes(kLabelTempScratch);
    bytes.Reserve(stored.bytes.Size());
    bytes.Resize(stored.bytes.Size());
    std::memcpy(bytes.Data(), stored.bytes.Data(), stored.bytes.Size());
    const uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(bytes.Data() + at, &huge, 4);
    ReadDamaged(bytes, stored.layout, probe);
  }
}

// Every field kind, and the records of curves, gradients and styles.
INSTANTIATE_TEST_SUITE_P(Probes, ScriptFieldDamageTest, ::testing::Values("FieldProbe", "RecordProbe"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(ScriptFieldTest, ABehaviourCopiedInMemoryKeepsItsFields) {
  ScriptBehaviourComponent* source = Make("FieldProbe");
  ScriptTestWorld::CallOn(source, "Fill");
  ScriptBehaviourComponent* target = Make("FieldProbe");
  ASSERT_TRUE(CopyObjectData(*source, *target));
  EXPECT_EQ(Describe(target), Describe(source));
}

// --- Curves, gradients and GUI styles ---

class ScriptRecordFieldTest : public ScriptFieldTest, public ::testing::WithParamInterface<ReadKind> {};

// What RecordProbe.Fill makes, as Describe shows it (the none element of
// the style array written as a default style).
const char* const kFilledRecordProbe =
    "curve=[0:1;1:-1;2:3] wraps=Repeat,PingPong gradient=3/2 mid=0,255,0,127 style={'button' align=4 font=13/2 "
    "wrap=True markup=False clip=1 layout=3 shift=1.5,-2 forced=33x40 expand=False,True inset=1,2,3,-3 overflow=7 "
    "hoveredOn=0.25,0.5 idle=1 pressed=EntityObject typeface=EntityObject} styles=[{'a' align=4 font=11/2 wrap=True "
    "markup=False clip=1 layout=3 shift=1.5,-2 forced=31x40 expand=False,True inset=1,2,3,-1 overflow=7 "
    "hoveredOn=0.25,0.5 idle=1 pressed=<none> typeface=<none>};{'' align=0 font=0/0 wrap=False markup=True clip=0 "
    "layout=0 shift=0,0 forced=0x0 expand=True,False inset=0,0,0,0 overflow=0 hoveredOn=0,1 idle=1 pressed=<none> "
    "typeface=<none>};{'c' align=4 font=12/2 wrap=True markup=False clip=1 layout=3 shift=1.5,-2 forced=32x40 "
    "expand=False,True inset=1,2,3,-2 overflow=7 hoveredOn=0.25,0.5 idle=1 pressed=<none> typeface=<none>}] "
    "styleList=[{'listed' align=4 font=14/2 wrap=True markup=False clip=1 layout=3 shift=1.5,-2 forced=34x40 "
    "expand=False,True inset=1,2,3,-4 overflow=7 hoveredOn=0.25,0.5 idle=1 pressed=<none> typeface=<none>}]";

TEST_P(ScriptRecordFieldTest, CurvesGradientsAndStylesComeBackAsTheyWereWritten) {
  ScriptBehaviourComponent* source = Make("RecordProbe", "Source");
  ScriptTestWorld::CallOn(source, "Fill");
  const StoredFields stored = Store(source);
  // The none style was written as a default one; the writer leaves the
  // element itself alone.
  const std::string written = Describe(source);
  EXPECT_NE(written.find("typeface=<none>};<null>;{'c'"), std::string::npos) << written;

  // The target's array of five none styles and its missing list give way
  // to the stored three and one, each element a constructed style.
  ScriptBehaviourComponent* target = Make("RecordProbe", "Target");
  ScriptTestWorld::CallOn(target, "Grow");
  ReadInto(stored, GetParam(), target);
  const std::string text = Describe(target);
  EXPECT_EQ(text.find(kFilledRecordProbe), 0u) << text;
  // Arrays of curves are not stored: the target keeps none; the field after
  // them reads in place.
  EXPECT_NE(text.find(" curves=<null> after=99"), std::string::npos) << text;
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty()) << ScriptTestRuntime::Reports().front().text;
}

TEST_P(ScriptRecordFieldTest, EmptyRecordFieldsGetConstructedObjects) {
  ScriptBehaviourComponent* source = Make("RecordProbe");
  const StoredFields stored = Store(source);
  // The write itself filled the source's empty fields.
  const std::string written = Describe(source);
  EXPECT_EQ(written.find("curve=[] wraps=Clamp,Clamp gradient=2/2 mid=255,255,255,255 style={'' align=0"), 0u)
      << written;
  // An array that was none reads back empty, as the other arrays do.
  ScriptBehaviourComponent* target = Make("RecordProbe");
  ReadInto(stored, GetParam(), target);
  std::string expected = written;
  const size_t none = expected.find(" styles=<null>");
  ASSERT_NE(none, std::string::npos) << written;
  expected.replace(none, 14, " styles=[]");
  EXPECT_EQ(Describe(target), expected);
}

INSTANTIATE_TEST_SUITE_P(AllReaders, ScriptRecordFieldTest,
                         ::testing::Values(ReadKind::kNative, ReadKind::kSwapped, ReadKind::kNamed,
                                           ReadKind::kNamedSwapped),
                         [](const ::testing::TestParamInfo<ReadKind>& info) { return ReadKindName(info.param); });

TEST_F(ScriptFieldTest, AStyleArrayAbsentFromTheStoredDataKeepsItsStylesAndFillsItsEmptySlots) {
  ScriptBehaviourComponent* source = Make("DerivedProbe");
  const StoredFields stored = Store(source);
  ScriptBehaviourComponent* target = Make("RecordProbe");
  ScriptTestWorld::CallOn(target, "Sparse");
  ReadInto(stored, ReadKind::kNamed, target);
  const std::string text = Describe(target);
  EXPECT_NE(text.find("styles=[{'kept' align=4 font=11/2"), std::string::npos) << text;
  EXPECT_NE(text.find("typeface=<none>};{'' align=0 font=0/0"), std::string::npos) << text;
  const size_t styles = text.find(" styles=");
  EXPECT_EQ(text.substr(styles, text.find(" styleList=") - styles).find("<null>"), std::string::npos) << text;
}

const FieldLayoutNode* ChildNamed(const FieldLayoutNode& node, std::string_view name) {
  for (size_t i = 0; i < node.ChildCount(); ++i)
    if (node.Child(i).fieldName.View() == name) return &node.Child(i);
  return nullptr;
}

TEST_F(ScriptFieldTest, RecordFieldsStoreTheirRecordsOwnLayout) {
  ScriptBehaviourComponent* source = Make("RecordProbe");
  ScriptTestWorld::CallOn(source, "Fill");
  const StoredFields stored = Store(source);
  struct Expected {
    const char* field;
    const char* type;
  };
  for (const Expected& e : {Expected{"curve", "FloatCurve"}, Expected{"gradient", "ColorGradient"},
                            Expected{"style", "GuiStyle"}, Expected{"styles", kVectorTypeName},
                            Expected{"styleList", kVectorTypeName}, Expected{"after", kInt32TypeName}}) {
    const FieldLayoutNode* node = ChildNamed(stored.layout, e.field);
    ASSERT_NE(node, nullptr) << e.field;
    EXPECT_EQ(node->typeName.View(), e.type) << e.field;
    EXPECT_EQ(node->metaFlags & kMetaScriptField, kMetaScriptField) << e.field;
  }
  EXPECT_EQ(ChildNamed(stored.layout, "curves"), nullptr);
  // The style's three integers after the font: font size, font style, then
  // alignment.
  const FieldLayoutNode* style = ChildNamed(stored.layout, "style");
  ASSERT_NE(style, nullptr);
  std::vector<std::string> order;
  for (size_t i = 0; i < style->ChildCount(); ++i) order.emplace_back(style->Child(i).fieldName.View());
  const auto font = std::find(order.begin(), order.end(), "font");
  ASSERT_NE(font, order.end());
  ASSERT_GE(order.end() - font, 4);
  EXPECT_EQ(std::vector<std::string>(font + 1, font + 4),
            (std::vector<std::string>{"fontSize", "fontStyle", "alignment"}));
}

TEST_F(ScriptFieldTest, ACloneCopiesRecordsAndPointsStyleReferencesAtTheClone) {
  ScriptBehaviourComponent* source = Make("RecordProbe", "Original");
  ScriptTestWorld::CallOn(source, "Fill");
  ScriptBehaviourComponent* copy = CloneOf(source);
  ASSERT_NE(copy, nullptr);
  const std::string before = Describe(copy);
  EXPECT_EQ(before.find(kFilledRecordProbe), 0u) << before;
  EXPECT_EQ(Describe(copy, "Ownership"), "True,True");
  // The clone's records are its own: changing the original leaves them.
  ScriptTestWorld::CallOn(source, "Change");
  EXPECT_NE(Describe(source), before);
  EXPECT_EQ(Describe(copy), before);
}

// --- Classes changed among their first fields ---

// A class changed among its first fields since its objects were stored: the
// fields after the change are stored as the class lays them out and are
// read in place, those before by name. Every value reads as the stored
// object holds it (a field the stored object lacks keeps its constructed
// value), in both byte orders, with the comparisons kept across objects and
// without.
struct FrontChange {
  const char* name;
  std::vector<int> front;
  // The text Describe() gives of the field the stored object lacks, as
  // construction leaves it ("" when it lacks none).
  const char* kept;
  const char* filled;
};
void PrintTo(const FrontChange& change, std::ostream* out) { *out << change.name; }

class ScriptFieldFrontChangeTest : public ScriptFieldTest, public ::testing::WithParamInterface<FrontChange> {};

TEST_P(ScriptFieldFrontChangeTest, ReadsEveryValueAsTheStoredObjectHoldsIt) {
  const FrontChange& change = GetParam();
  ScriptBehaviourComponent* source = Make("FieldProbe", "Source");
  ScriptTestWorld::CallOn(source, "Fill");
  const StoredFields stored = WithFrontAs(Store(source), change.front);
  NamedFieldReader::RegisterPrimitiveConverters();
  std::string expected = Describe(source);
  if (change.kept[0] != '\0') {
    const size_t at = expected.find(change.filled);
    ASSERT_NE(at, std::string::npos) << expected;
    expected.replace(at, std::strlen(change.filled), change.kept);
  }
  for (const ReadKind kind : {ReadKind::kNamed, ReadKind::kNamedSwapped}) {
    StoredLayoutMatch match;
    for (StoredLayoutMatch* kept : {static_cast<StoredLayoutMatch*>(nullptr), &match, &match}) {
      SCOPED_TRACE(std::string(ReadKindName(kind)) + (kept != nullptr ? " kept" : ""));
      ScriptBehaviourComponent* target = Make("FieldProbe", "Target");
      ReadInto(stored, kind, target, kept);
      EXPECT_EQ(Describe(target), expected);
      EXPECT_EQ(Describe(target, "Ownership"), "False,False,False");
    }
  }
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty()) << ScriptTestRuntime::Reports().front().text;
}

INSTANTIATE_TEST_SUITE_P(
    FieldProbe, ScriptFieldFrontChangeTest,
    ::testing::Values(FrontChange{"SecondFieldAddedSince", {0, 2}, "second=False ", "second=True "},
                      FrontChange{"FirstTwoSwapped", {1, 0}, "", ""},
                      FrontChange{"RetiredBetweenTheFirstTwo", {0, -1, 1}, "", ""},
                      FrontChange{"RetiredFirstAndAddedFirst", {-1, 1, 2}, "flag=False ", "flag=True "},
                      FrontChange{"MovedAndRetiredAmongTheFirstFive", {3, 0, -1, 4, 2, 1}, "", ""}),
    [](const ::testing::TestParamInfo<FrontChange>& info) { return std::string(info.param.name); });

// One kept comparison serves the objects of one stored layout: objects of
// two layouts read in turn through the same one still read right.
TEST_F(ScriptFieldTest, ObjectsOfTwoChangedLayoutsReadInTurnThroughOneKeptComparison) {
  ScriptBehaviourComponent* source = Make("FieldProbe", "Source");
  ScriptTestWorld::CallOn(source, "Fill");
  const StoredFields whole = Store(source);
  const StoredFields swapped = WithFrontAs(whole, {1, 0});
  const StoredFields retired = WithFrontAs(whole, {0, 1, 2, -1, 3});
  NamedFieldReader::RegisterPrimitiveConverters();
  const std::string expected = Describe(source);
  StoredLayoutMatch match;
  for (int round = 0; round < 2; ++round) {
    for (const StoredFields* stored : {&swapped, &retired, &whole}) {
      ScriptBehaviourComponent* target = Make("FieldProbe", "Target");
      ReadInto(*stored, ReadKind::kNamed, target, &match);
      EXPECT_EQ(Describe(target), expected) << round;
    }
  }
}

// The split between the fields read by name and those read in place falls
// in a base class's fields or in the derived class's.
TEST_F(ScriptFieldTest, AChangeBetweenABaseClassAndItsDerivedClassReadsBoth) {
  ScriptBehaviourComponent* source = Make("DerivedProbe", "Source");
  ScriptTestWorld::CallOn(source, "Mark");
  const StoredFields stored = Store(source);
  for (const std::vector<int>& front : {std::vector<int>{0, -1, 1}, std::vector<int>{1, 0}, std::vector<int>{-1, 1}}) {
    const StoredFields changed = WithFrontAs(stored, front);
    for (const ReadKind kind : {ReadKind::kNamed, ReadKind::kNamedSwapped}) {
      SCOPED_TRACE(ReadKindName(kind));
      ScriptBehaviourComponent* target = Make("DerivedProbe", "Target");
      ReadInto(changed, kind, target);
      EXPECT_EQ(Describe(target), front[0] == -1 ? "base=0 derived=22" : "base=11 derived=22") << front.size();
    }
  }
}

// --- Former field names ---

TEST_F(ScriptFieldTest, FieldsStoredUnderAFormerNameReadIntoTheRenamedField) {
  ScriptBehaviourComponent* source = Make("FieldProbe");
  ScriptTestWorld::CallOn(source, "Fill");
  const StoredFields stored = Store(source);
  NamedFieldReader::RegisterPrimitiveConverters();
  ScriptBehaviourComponent* target = Make("RenamedProbe");
  ReadInto(stored, ReadKind::kNamed, target);
  // In the class, in its base class (registered for the derived class) and
  // in a nested class; a converted type through its former name; a field
  // stored under its current name too takes that one.
  EXPECT_EQ(Describe(target),
            "total=-123456 pace=2.5 caption='Grüße, world' unrelated=201 inner=42,'deep' second=1");
  EXPECT_TRUE(ScriptTestRuntime::ReportsContaining("field 'pace'").empty());
}

// A field read by name from a value stored with another kind: numbers
// convert as the stored types' converters say, an integer the field cannot
// hold is clamped to its range with one report (never cut to its low
// bits), a bool takes non-zero as true, and a value that does not convert
// (a number into a string, a float array into a list of strings) leaves the
// field at its default with one report naming the behaviour and the field.
struct KindPair {
  const char* field;
  const char* shown;  // as KindTarget.Describe() shows the field
  bool reported;
};
void PrintTo(const KindPair& pair, std::ostream* out) { *out << pair.field; }

class ScriptFieldKindPairTest : public ScriptFieldTest, public ::testing::WithParamInterface<KindPair> {};

TEST_P(ScriptFieldKindPairTest, AStoredValueOfAnotherKindConvertsOrKeepsTheDefaultWithAReport) {
  const KindPair& pair = GetParam();
  const StoredFields stored = Store(Make("KindSource"));
  NamedFieldReader::RegisterPrimitiveConverters();
  ScriptBehaviourComponent* target = Make("KindTarget");
  ReadInto(stored, ReadKind::kNamed, target);
  const std::string described = Describe(target);
  EXPECT_NE(described.find(std::string("|") + pair.field + "=" + pair.shown + "|"), std::string::npos) << described;
  const auto reports = ScriptTestRuntime::ReportsContaining(std::string("field '") + pair.field + "'");
  ASSERT_EQ(reports.size(), pair.reported ? 1u : 0u);
  if (pair.reported) {
    EXPECT_EQ(reports[0].instanceId, target->GetInstanceId());
  }
}

const KindPair kKindPairs[] = {
    {"intToByte", "255", true},
    {"negativeToByte", "0", true},
    {"intFitsByte", "200", false},
    {"intToSmallKind", "255", true},
    {"byteToInt", "201", false},
    {"boolToInt", "1", false},
    {"intToBool", "True", false},
    {"floatToDouble", "2.5", false},
    {"doubleToFloat", "0.125", false},
    {"floatToInt", "7", true},
    {"intToFloat", "5", false},
    {"stringToInt", "7", true},
    {"intToString", "'kept'", true},
    {"vectorToFloat", "-1", true},
    {"floatsToStrings", "['kept']", true},
    {"intsToBytes", "[1;255;0]", true},
    {"intsFitBytes", "[1;2]", false},
    {"bytesToInts", "[1;200]", false},
    {"intsToFloats", "[1;2]", false},
    {"stringsToInts", "<null>", true},
    {"vectorsToVectors2", "[1,2]", false},
    {"floatsToEntities", "<null>", true},
    {"intsToBools", "[False;True]", false},
};

INSTANTIATE_TEST_SUITE_P(Pairs, ScriptFieldKindPairTest, ::testing::ValuesIn(kKindPairs),
                         [](const ::testing::TestParamInfo<KindPair>& info) { return std::string(info.param.field); });

}  // namespace
}  // namespace orrery::script_field_runtime_tests
