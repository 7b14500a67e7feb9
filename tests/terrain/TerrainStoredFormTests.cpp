// The terrain data asset's stored form: record bytes at their offsets, a
// full asset through every archive kind (native, big-endian, by name), its
// field layout, the reference walk, and loaded files whose counts disagree.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "content/StoredObjectTestFiles.h"
#include "content/StoredValueCodec.h"
#include "content/ObjectStoreFileWriter.h"
#include "core/archive/BinaryObjectWriter.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/archive/PageProviders.h"
#include "core/archive/ReferenceRemapper.h"
#include "core/objects/ReportCapture.h"
#include "terrain/TerrainNames.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"

namespace orrery::terrain_test::terrain_stored_form_tests {
namespace {

using test::StoredKind;
using orrery::testing::ReportCapture;

// --- References: live objects stand at local ids 10, 11, ... of the file ---

std::vector<InstanceId>& KnownObjects() {
  // The hooks are plain function pointers and can carry no state of their own, so the list they
  // search is one static shared by both of them and by the fixture. Its order is meaningful: the
  // position of an entry decides its local id.
  static std::vector<InstanceId> known;
  return known;
}
// Maps a live id to a local id by its first position in the list, so the third object registered
// is written as local id 12. An object registered several times keeps the lowest number:
// FilledTerrain registers its tree at positions 0, 3 and 5, and it is written as 10 each time. An
// id not in the list becomes a default reference.
FileReference GetForTest(InstanceId id) {
  const auto& known = KnownObjects();
  for (size_t i = 0; i < known.size(); ++i)
    if (known[i] == id) return FileReference{0, static_cast<int32_t>(10 + i)};
  return FileReference{};
}
// The inverse of GetForTest. The test for local ids under 10 comes before the subtraction is cast
// to size_t, since a negative difference would turn into a huge index. Any other file index, or a
// local id past the list, resolves to 0, the null id.
InstanceId ResolveForTest(int32_t fileIndex, int32_t localId) {
  const auto& known = KnownObjects();
  if (fileIndex != 0 || localId < 10 || static_cast<size_t>(localId - 10) >= known.size()) return 0;
  return known[static_cast<size_t>(localId - 10)];
}

// Bytes of a value written alone by the binary writer.
template <class T>
std::vector<uint8_t> WrittenBytes(T& value) {
  // The array and the sink belong to this call, so the bytes are copied out before they go away,
  // and the copy is made after Close so that it holds the finished output.
  ArchiveByteArray array(kLabelTempScratch);
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer(test::kStoredFileFlags);
  EXPECT_TRUE(writer.Open(sink));
  writer.Transfer(value, "value");
  EXPECT_TRUE(writer.Close());
  return std::vector<uint8_t>(array.Data(), array.Data() + array.Size());
}

// Copies four bytes instead of casting the pointer, because a record field may stand at an offset
// that is not aligned for its type. There is no bounds check here: callers assert the size of the
// byte vector before they read from it.
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t word;
  std::memcpy(&word, bytes.data() + offset, 4);
  return word;
}
float FloatAt(const std::vector<uint8_t>& bytes, size_t offset) {
  float value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// The first node of the tree with the field name (depth first).
const FieldLayoutNode* FindField(const FieldLayoutNode& node, std::string_view name) {
  // A node is compared before its children, and the search stops at the first match. When a field
  // name occurs in several records, the result is the one that comes earliest in the layout. The
  // pointer returned points into the tree and is valid only while the tree lives.
  if (std::string_view(node.fieldName.CStr()) == name) return &node;
  for (size_t i = 0; i < node.ChildCount(); ++i)
    if (const FieldLayoutNode* found = FindField(node.Child(i), name)) return found;
  return nullptr;
}
// The element node of the array field.
const FieldLayoutNode* ElementOf(const FieldLayoutNode* vectorNode) {
  // A vector field holds an array node as its first child, and the array's last child describes
  // one element. Null is accepted and passed on, so the result of FindField can be handed over
  // directly and the test checks once at the end.
  if (vectorNode == nullptr || vectorNode->ChildCount() == 0) return nullptr;
  const FieldLayoutNode& array = vectorNode->Child(0);
  return array.ChildCount() == 0 ? nullptr : array.LastChild();
}

// Fixture for writing an asset to bytes and reading it back. It swaps the process-wide reference
// hooks for the two above, so that references to live objects survive the trip through a file. A
// test registers objects with Known, writes the asset, reads it with ReadFile and, where load
// repairs matter, calls AfterLoad itself.
class TerrainStoredFormTest : public TerrainTest {
 protected:
  void SetUp() override {
    TerrainTest::SetUp();
    // The current hooks must be fetched before they are replaced, as TearDown has no other way to
    // get them back.
    GetFileReferenceHooks(savedResolve_, savedGet_);
    SetFileReferenceHooks(&ResolveForTest, &GetForTest);
    KnownObjects().clear();
  }
  void TearDown() override {
    // The hooks are global, so leaving the test's own in place would make later tests in the same
    // process resolve references through this file's list. They go back before the base class
    // tears down, in the reverse order of SetUp.
    SetFileReferenceHooks(savedResolve_, savedGet_);
    KnownObjects().clear();
    TerrainTest::TearDown();
  }
  // A live object the file's references may name.
  InstanceId Known(ObjectBase* object) {
    // Returns the id so that the call can sit inside an assignment. The order of the calls fixes
    // the local ids, and an object must be registered before the asset is written, or its
    // reference is stored as a null one.
    KnownObjects().push_back(object->GetInstanceId());
    return object->GetInstanceId();
  }

  // An asset with every member filled: three layers, two weight maps, two
  // detail patches, two detail prototypes, three instances, two instance
  // prototypes, a 65-sample grid.
  TerrainDataAsset* FilledTerrain() {
    TerrainDataAsset* terrain = Terrain(65);
    terrain->SetName("Hills");
    Heightfield& field = terrain->GetHeightfield();
    field.SetSize(Vector3(640.0f, 90.0f, 320.0f));
    std::vector<float> values(65 * 65);
    // Scatters the heights over 0 to 1: sample 1 gets 7919 / 32766, about 0.24, and sample 5 gets
    // (39595 - 32767) / 32766, about 0.21. The remainder is at most 32766, so the quotient never
    // passes 1.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 7919) % 32767) / 32766.0f;
    field.SetHeights(0, 0, 65, 65, values.data(), false);
    // One sample is changed with the last argument true, which leaves the errors of the patches
    // around it uncomputed. A patch spans 16 cells, so sample 40 falls in patch 2 on both axes,
    // the patch whose infinite error the archive test looks for.
    const float pending = 0.25f;
    field.SetHeights(40, 40, 1, 1, &pending, true);  // some errors stay pending
    EntityObject* tree = Listener();
    field.SetPhysicsMaterial(Known(tree));  // any object: only stored here
    TerrainLayerSet& layers = terrain->GetLayerSet();
    for (int i = 0; i < 3; ++i) {
      TerrainLayerRecord layer;
      // Each layer gets its own numbers, so a mix-up between records shows. The last one has size
      // (12, 22) and offset (1, -0.5).
      layer.repeatSize = Vector2(10.0f + i, 20.0f + i);
      layer.repeatOffset = Vector2(0.5f * i, -0.25f * i);
      layers.layers.push_back(layer);
    }
    layers.layers[1].layerTexture = ObjectRef(Known(Listener()));
    // The second entry is null on purpose: a null reference inside a list must keep its place when
    // the list is stored.
    layers.weightMaps = {ObjectRef(Known(Listener())), ObjectRef(0)};
    layers.weightMapSize = 256;
    layers.baseMapSize = 128;
    TerrainDetailGrid& detail = terrain->GetDetailGrid();
    detail.patchesPerSide = 1;
    detail.samplesPerPatch = 8;
    DetailPatch patch;
    patch.bounds = CenterExtentBox(Vector3(1, 2, 3), Vector3(4, 5, 6));
    patch.layerIds = {1, 0};
    // Two layer ids times 8 by 8 samples gives 128 densities. The three numbers have to agree,
    // since loading drops the densities of a patch where they do not.
    patch.densities.assign(128, 0);
    // The cast wraps above 255, so the bytes run 0, 3, 6 up to 255 at index 85 and go on with 2 at
    // index 86. High and low bytes are both covered.
    for (size_t i = 0; i < patch.densities.size(); ++i) patch.densities[i] = static_cast<uint8_t>(i * 3);
    detail.patches.push_back(patch);
    DetailLayerPrototype grass;
    grass.prototype = ObjectRef(Known(tree));
    grass.noiseScale = 0.3f;
    grass.meshMode = 1;
    grass.usesEntityMesh = 1;
    detail.prototypes.push_back(grass);
    detail.prototypes.push_back(DetailLayerPrototype{});
    detail.auxiliaryVectors = {Vector3(1, 0, 0), Vector3(0, 2, 0)};
    detail.waveTint = ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);
    detail.waveSpeed = 0.7f;
    detail.detailTextures = {ObjectRef(Known(Listener()))};
    TerrainInstanceSet& instances = terrain->GetInstanceSet();
    for (int i = 0; i < 3; ++i) {
      TerrainInstanceRecord record;
      record.position = Vector3(0.1f * i, 0.2f, 0.3f);
      record.scaleXZ = 1.5f;
      record.scaleY = 2.5f;
      record.color = ColorRGBA32(10, 20, 30, 40);
      // The alpha differs per record (50, 51, 52), so the tests can tell which record a colour
      // came from.
      record.colorFactor = ColorRGBA32(200, 150, 100, static_cast<uint8_t>(50 + i));
      record.prototypeIndex = i % 2;
      // A run-time field with a value that is easy to spot: it must not reach the file, and the
      // archive test expects 0 after reading.
      record.sortDistance = 99.0f;
      instances.instances.push_back(record);
    }
    TerrainInstancePrototype pine;
    pine.prototype = ObjectRef(Known(tree));
    pine.extraFactor = 0.5f;
    instances.prototypes = {pine, TerrainInstancePrototype{}};
    return terrain;
  }

  TerrainDataAsset* ReadFile(const std::vector<uint8_t>& bytes, int32_t localId = 1) {
    // The file is opened over pointers into the caller's bytes, one per block of fixed size. The
    // last block may be shorter, which is why the total size is passed as well. The bytes have to
    // stay alive until ReadObject is done.
    std::vector<const uint8_t*> blocks;
    for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize)
      blocks.push_back(bytes.data() + offset);
    ObjectStoreFile file;
    if (!file.OpenFromMemory("terrain test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0))
      return nullptr;
    ObjectBase* object = nullptr;
    const FieldLayoutNode* stored = nullptr;
    bool converted = false;
    // The object comes back as it was read, with no AfterLoad call. Tests can therefore look at
    // the raw stored values first, or start a ReportCapture in between and count the reports of
    // AfterLoad alone.
    if (!file.ReadObject(localId, 0, false, false, stored, converted, object)) return nullptr;
    if (!IsKindOf(object, TerrainDataAsset::kClassId)) return nullptr;
    owned_.push_back(object);
    return static_cast<TerrainDataAsset*>(object);
  }

  ResolveFileReferenceFunction savedResolve_ = nullptr;
  GetFileReferenceFunction savedGet_ = nullptr;
};

// --- Record bytes ----------------------------------------------------------------

TEST_F(TerrainStoredFormTest, InstanceRecordsStoreThirtyTwoBytesEachAtTheirOffsets) {
  // Values differ between fields, and some between records, so a swapped field or a wrong stride
  // shows up. The sort distance is set too, although it has no place in the stored record.
  std::vector<TerrainInstanceRecord> records(3);
  for (int i = 0; i < 3; ++i) {
    records[i].position = Vector3(1.0f + i, 2.0f, 3.0f);
    records[i].scaleXZ = 4.0f;
    records[i].scaleY = 5.0f;
    records[i].color = ColorRGBA32(10, 20, 30, static_cast<uint8_t>(40 + i));
    records[i].colorFactor = ColorRGBA32(1, 2, 3, 4);
    records[i].prototypeIndex = 7 + i;
    records[i].sortDistance = 123.0f;
  }
  const std::vector<uint8_t> bytes = WrittenBytes(records);
  // A four-byte count is followed by 32 bytes per record: position 12, two scales 8, two colours 8
  // and the prototype index 4. Three records make 100 bytes. A stored sort distance would add 4
  // bytes to each. This has to be an ASSERT because the reads below do not check their offsets.
  ASSERT_EQ(bytes.size(), 4u + 32u * 3u);
  EXPECT_EQ(WordAt(bytes, 0), 3u);
  for (int i = 0; i < 3; ++i) {
    const size_t at = 4 + 32 * i;
    EXPECT_EQ(FloatAt(bytes, at + 0), 1.0f + i);
    EXPECT_EQ(FloatAt(bytes, at + 8), 3.0f);
    EXPECT_EQ(FloatAt(bytes, at + 12), 4.0f);
    EXPECT_EQ(FloatAt(bytes, at + 16), 5.0f);
    // Colours are compared byte by byte and not as a word, which pins the order red, green, blue,
    // alpha in the file.
    const uint8_t color[4] = {10, 20, 30, static_cast<uint8_t>(40 + i)};
    EXPECT_EQ(std::memcmp(bytes.data() + at + 20, color, 4), 0);
    const uint8_t factor[4] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(bytes.data() + at + 24, factor, 4), 0);
    EXPECT_EQ(WordAt(bytes, at + 28), 7u + i);
  }
}

TEST_F(TerrainStoredFormTest, LayerAndPrototypeRecordsStoreThirtyTwoAndTwelveBytes) {
  std::vector<TerrainLayerRecord> layers(2);
  // Only the second record is changed, so the first one shows the defaults and the second starts
  // at 4 + 32 = 36. A record is two references of 8 bytes, each a file index and a local id, then
  // two vectors of 8 bytes.
  layers[1].repeatSize = Vector2(3.0f, 4.0f);
  layers[1].repeatOffset = Vector2(5.0f, 6.0f);
  EntityObject* entity = Listener();
  // The first object registered in this test, so its local id is 10. It is found at 36 + 8 + 4:
  // past the whole first reference and the file index of the second.
  layers[1].secondTexture = ObjectRef(Known(entity));
  const std::vector<uint8_t> layerBytes = WrittenBytes(layers);
  ASSERT_EQ(layerBytes.size(), 4u + 32u * 2u);
  EXPECT_EQ(FloatAt(layerBytes, 4 + 16), kDefaultLayerRepeatSize);
  EXPECT_EQ(FloatAt(layerBytes, 4 + 20), kDefaultLayerRepeatSize);
  EXPECT_EQ(WordAt(layerBytes, 36 + 0), 0u);   // layer texture: (0, 0)
  EXPECT_EQ(WordAt(layerBytes, 36 + 12), 10u);  // second texture's local id
  EXPECT_EQ(FloatAt(layerBytes, 36 + 16), 3.0f);
  EXPECT_EQ(FloatAt(layerBytes, 36 + 20), 4.0f);
  EXPECT_EQ(FloatAt(layerBytes, 36 + 24), 5.0f);
  EXPECT_EQ(FloatAt(layerBytes, 36 + 28), 6.0f);

  // A prototype is an 8-byte reference and a 4-byte factor. The third record begins at 4 + 24, and
  // its factor stands 8 bytes further, at 36. The first record's factor shows the default of 1.
  std::vector<TerrainInstancePrototype> prototypes(4);
  prototypes[2].extraFactor = 0.25f;
  const std::vector<uint8_t> prototypeBytes = WrittenBytes(prototypes);
  ASSERT_EQ(prototypeBytes.size(), 4u + 12u * 4u);
  EXPECT_EQ(FloatAt(prototypeBytes, 4 + 8), 1.0f);
  EXPECT_EQ(FloatAt(prototypeBytes, 4 + 24 + 8), 0.25f);
}

TEST_F(TerrainStoredFormTest, DefaultRecordsAreAsDocumented) {
  const TerrainLayerRecord layer;
  EXPECT_TRUE(layer.layerTexture.IsNull());
  EXPECT_TRUE(layer.secondTexture.IsNull());
  EXPECT_EQ(layer.repeatSize.x, kDefaultLayerRepeatSize);
  EXPECT_EQ(layer.repeatSize.y, kDefaultLayerRepeatSize);
  EXPECT_EQ(layer.repeatOffset.x, 0.0f);
  EXPECT_EQ(layer.repeatOffset.y, 0.0f);
  const TerrainInstanceRecord instance;
  // Comparing the whole record with zero bytes covers all its fields at once, the run-time ones
  // included, so a field added later with another default makes this fail.
  const uint8_t zero[sizeof(TerrainInstanceRecord)] = {};
  EXPECT_EQ(std::memcmp(&instance, zero, sizeof(instance)), 0);
  const TerrainInstancePrototype prototype;
  EXPECT_TRUE(prototype.prototype.IsNull());
  EXPECT_EQ(prototype.extraFactor, 1.0f);
}

// --- A whole asset through every archive kind --------------------------------------

class TerrainArchiveKindTest : public TerrainStoredFormTest, public ::testing::WithParamInterface<StoredKind> {};

TEST_P(TerrainArchiveKindTest, ReadsBackEveryStoredFieldAndNoRunTimeOne) {
  TerrainDataAsset* original = FilledTerrain();
  ReportCapture reports;
  TerrainDataAsset* read = ReadFile(test::WriteStoredObjectFile(*original, GetParam(), "notATerrainField", 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(reports.Count(), 0u);
  // Both assets are written again in the same form and compared as bytes, which covers the stored
  // fields in one step. A field that the writer leaves out would be missing on both sides, so the
  // checks below look at members directly.
  EXPECT_EQ(test::StoredObjectBytes(*read), test::StoredObjectBytes(*original));
  EXPECT_STREQ(read->GetName(), "Hills");
  const Heightfield& field = read->GetHeightfield();
  EXPECT_EQ(field.GetSamples(), original->GetHeightfield().GetSamples());
  EXPECT_EQ(field.GetPatchErrors().size(), original->GetHeightfield().GetPatchErrors().size());
  // Infinity marks an error that is still pending. It has to survive the file, or the patch around
  // sample (40, 40) would look finished while its error is out of date.
  EXPECT_EQ(field.GetPatchError(2, 2, 0), std::numeric_limits<float>::infinity());
  // The size of 640 spread over the 64 cells between 65 samples gives 10 per cell.
  EXPECT_EQ(field.GetScale().x, 10.0f);
  EXPECT_EQ(field.GetPhysicsMaterial(), original->GetHeightfield().GetPhysicsMaterial());
  const TerrainInstanceSet& instances = read->GetInstanceSet();
  ASSERT_EQ(instances.instances.size(), 3u);
  // Colours keep their bytes in every byte order.
  EXPECT_EQ(instances.instances[0].color, ColorRGBA32(10, 20, 30, 40));
  EXPECT_EQ(instances.instances[2].colorFactor, ColorRGBA32(200, 150, 100, 52));
  EXPECT_EQ(instances.instances[1].prototypeIndex, 1);
  EXPECT_EQ(instances.instances[1].scaleY, 2.5f);
  // Run-time fields come back empty.
  EXPECT_EQ(instances.instances[0].sortDistance, 0.0f);
  EXPECT_TRUE(instances.prototypeRuntime.empty());
  // The base map's size is stored but its texture is not, and nothing has built one yet because
  // AfterLoad has not run.
  EXPECT_EQ(read->GetLayerSet().GetBaseMapTexture(), nullptr);
  ASSERT_EQ(read->GetDetailGrid().patches.size(), 1u);
  EXPECT_EQ(read->GetDetailGrid().patches[0].dirty, 0);
  EXPECT_EQ(read->GetDetailGrid().patches[0].densities, original->GetDetailGrid().patches[0].densities);
  ASSERT_EQ(read->GetDetailGrid().prototypes.size(), 2u);
  EXPECT_TRUE(read->GetDetailGrid().prototypes[0].meshVertices.empty());
  EXPECT_EQ(read->GetDetailGrid().prototypes[0].usesEntityMesh, 1);
  EXPECT_EQ(read->GetDetailGrid().waveTint.a, 0.4f);
  EXPECT_EQ(read->GetLayerSet().weightMapSize, 256);
  EXPECT_EQ(read->GetLayerSet().layers[2].repeatOffset.y, -0.5f);
  EXPECT_EQ(read->GetLayerSet().layers[1].layerTexture, original->GetLayerSet().layers[1].layerTexture);
}

// Makes one test per archive kind and names it after the kind, so a failure tells which reader or
// writer is concerned. Test names within a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Kinds, TerrainArchiveKindTest, ::testing::ValuesIn(test::kAllStoredKinds),
                         [](const ::testing::TestParamInfo<StoredKind>& info) {
                           return std::string(test::StoredKindName(info.param));
                         });

// A file holding the object at local id 1 with its stored layout and its
// fields (in the content tool's form) edited, so that the named reader
// reads it.
template <class T>
std::vector<uint8_t> WriteEditedLayoutFile(T& object, const std::function<void(FieldLayoutNode&)>& editLayout,
                                           const std::function<void(ContentJson&)>& editFields) {
  // Turns the object into editable values and back: its layout is built, its native bytes are
  // decoded by that layout, both are edited, and the values are encoded again by the edited
  // layout. The two edits have to match. A field renamed in the layout, for example, needs the
  // same new key in the values.
  FieldLayoutNode layout;
  BuildObjectFieldLayout(object, layout, test::kStoredFileFlags);
  const std::vector<uint8_t> native = test::StoredObjectBytes(object);
  ContentJson fields;
  size_t consumed = 0;
  StoredValueDecoder decoder(false, nullptr, 0);
  // Decoding has to come before the edits, because the native bytes were written for the unedited
  // layout.
  EXPECT_TRUE(decoder.DecodeObject(layout, native.data(), native.size(), fields, consumed)) << decoder.Error().CStr();
  editLayout(layout);
  editFields(fields);
  ObjectStoreWriteEntry entry;
  entry.localId = 1;
  entry.classId = static_cast<uint16_t>(T::kClassId);
  entry.typeId = T::kClassId;
  StoredValueEncoder encoder(false, nullptr);
  EXPECT_TRUE(encoder.EncodeObject(layout, fields, entry.bytes)) << encoder.Error().CStr();
  ObjectStoreFileWriter writer;
  // The type id is read from the entry here, before the next line moves the entry into the writer.
  writer.SetLayout(entry.typeId, layout);
  writer.AddObject(std::move(entry));
  std::vector<uint8_t> out;
  LabeledString error;
  EXPECT_TRUE(writer.Write(ObjectStoreWriteSettings{}, out, error)) << error.CStr();
  return out;
}

FieldLayoutNode* FindMutableField(FieldLayoutNode& node, std::string_view name) {
  // Lets the edits reuse the const search. Casting the const away is valid because the caller
  // passed in a node that may be changed.
  return const_cast<FieldLayoutNode*>(FindField(node, name));
}

TEST_F(TerrainStoredFormTest, TheNamedReaderKeepsAbsentFieldsAndConvertsOtherTypes) {
  TerrainDataAsset* original = FilledTerrain();
  // The file holds the wave speed under a name the reader does not know,
  // and the base-map size as an unsigned number.
  const std::vector<uint8_t> bytes = WriteEditedLayoutFile(
      *original,
      [](FieldLayoutNode& layout) {
        // Only the name changes, so the value is still in the file but cannot be matched to a
        // field of the asset. The reader has to step over it and go on with the fields behind it.
        FindMutableField(layout, kDetailWaveSpeedField)->fieldName = "formerWaveSpeed";
        FieldLayoutNode* size = FindMutableField(layout, kLayerSetBaseMapSizeField);
        size->typeName = kUInt32TypeName;
      },
      [](ContentJson& fields) {
        ContentJson& detail = fields[kTerrainDetailGridField];
        detail["formerWaveSpeed"] = detail[kDetailWaveSpeedField];
        detail.erase(kDetailWaveSpeedField);
        // Differs from the 128 set by FilledTerrain and from the 2048 and 16 of the size limits,
        // so finding 300 shows that the value came from the file through the conversion.
        fields[kTerrainLayerSetField][kLayerSetBaseMapSizeField] = 300;
      });
  TerrainDataAsset* read = ReadFile(bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetLayerSet().baseMapSize, 300);
  // A new asset's value: the file did not hold the field.
  EXPECT_EQ(read->GetDetailGrid().waveSpeed, kDefaultDetailWaveValue);
  // Fields that were not edited must come back unchanged, which shows that the unknown one did not
  // shift the reading of the rest.
  EXPECT_EQ(read->GetDetailGrid().waveScaleA, original->GetDetailGrid().waveScaleA);
  EXPECT_EQ(read->GetHeightfield().GetSamples(), original->GetHeightfield().GetSamples());
}

// One way a version 1 prototype can be read: whether its reference names a live object, and the
// flag expected after reading.
struct VersionOneCase {
  const char* name;
  bool prototypeResolves;
  int32_t usesEntityMesh;
};

class DetailPrototypeVersionTest : public TerrainStoredFormTest, public ::testing::WithParamInterface<VersionOneCase> {};

TEST_P(DetailPrototypeVersionTest, AVersionOnePrototypeUsesTheEntityMeshWhenItsPrototypeResolves) {
  TerrainDataAsset* original = FilledTerrain();
  DetailLayerPrototype& prototype = original->GetDetailGrid().prototypes[0];
  prototype.usesEntityMesh = 7;  // what version 1 files hold there is not read
  // Without a reference there is no entity to take a mesh from, so the flag is expected to be 0.
  // In the other case the reference resolves through ResolveForTest and the flag becomes 1.
  if (!GetParam().prototypeResolves) prototype.prototype = ObjectRef();
  const std::vector<uint8_t> bytes = WriteEditedLayoutFile(
      *original,
      [](FieldLayoutNode& layout) {
        FieldLayoutNode* element = const_cast<FieldLayoutNode*>(ElementOf(FindField(layout, kDetailPrototypesField)));
        // The version belongs to the element node, not to the vector or its array. The bytes keep
        // their present form, so the 7 is really in the file. Reading back 0 or 1 shows that the
        // flag was derived from the prototype reference.
        element->version = 1;
      },
      [](ContentJson&) {});
  TerrainDataAsset* read = ReadFile(bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetDetailGrid().prototypes[0].usesEntityMesh, GetParam().usesEntityMesh);
  EXPECT_EQ(read->GetDetailGrid().prototypes[0].noiseScale, 0.3f);
}

INSTANTIATE_TEST_SUITE_P(Prototypes, DetailPrototypeVersionTest,
                         ::testing::Values(VersionOneCase{"Resolving", true, 1}, VersionOneCase{"Null", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Field layout -----------------------------------------------------------------------

TEST_F(TerrainStoredFormTest, TheFieldLayoutCarriesTheFlagsSizesAndVersions) {
  TerrainDataAsset* terrain = FilledTerrain();
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*terrain, layout, test::kStoredFileFlags);
  // Guards the subtraction below, which would wrap around with fewer than three children. The
  // fourth is the name that comes ahead of the asset's own members.
  ASSERT_GE(layout.ChildCount(), 4u);
  const char* members[] = {kTerrainLayerSetField, kTerrainDetailGridField, kTerrainHeightfieldField};
  for (size_t i = 0; i < 3; ++i) {
    // Counts back from the end, so the check does not depend on how many fields come before the
    // three members.
    const FieldLayoutNode& member = layout.Child(layout.ChildCount() - 3 + i);
    EXPECT_STREQ(member.fieldName.CStr(), members[i]);
    EXPECT_EQ(member.metaFlags & kMetaPlain, kMetaPlain) << members[i];
  }
  const FieldLayoutNode* heights = FindField(layout, kHeightfieldHeightsField);
  ASSERT_NE(heights, nullptr);
  EXPECT_NE(heights->metaFlags & kMetaAlignAfter, 0u);
  ASSERT_NE(ElementOf(heights), nullptr);
  EXPECT_EQ(ElementOf(heights)->byteSize, 2);
  // The members' flag reaches their fields by inheritance; the asset's own
  // name carries none.
  const FieldLayoutNode* levels = FindField(layout, kHeightfieldLevelsField);
  ASSERT_NE(levels, nullptr);
  EXPECT_EQ(levels->byteSize, 4);
  // Compared for equality and not by mask: this field carries the inherited flag and nothing else.
  EXPECT_EQ(levels->metaFlags, kMetaPlain);
  EXPECT_EQ(layout.Child(0).metaFlags & kMetaPlain, 0u);
  const FieldLayoutNode* color = FindField(layout, kInstanceColorField);
  ASSERT_NE(color, nullptr);
  // The colour is a versioned record around a single 4-byte value, which fits its being stored as
  // one unit in the byte tests above.
  EXPECT_EQ(color->version, 2);
  ASSERT_EQ(color->ChildCount(), 1u);
  EXPECT_EQ(color->Child(0).byteSize, 4);
  EXPECT_EQ(color->Child(0).metaFlags & kMetaPlain, kMetaPlain);
  const FieldLayoutNode* prototypes = FindField(layout, kDetailPrototypesField);
  ASSERT_NE(ElementOf(prototypes), nullptr);
  EXPECT_EQ(ElementOf(prototypes)->version, kDetailPrototypeVersion);
  EXPECT_STREQ(ElementOf(prototypes)->typeName.CStr(), kDetailLayerPrototypeTypeName);
  const FieldLayoutNode* instances = FindField(layout, kDetailInstancesField);
  ASSERT_NE(ElementOf(instances), nullptr);
  // The element sizes here are the stored ones and agree with the record byte tests: 32 for
  // instances and layers, 12 for instance prototypes. A run-time field that slipped into the
  // transfer would change them.
  EXPECT_EQ(ElementOf(instances)->byteSize, 32);
  EXPECT_EQ(ElementOf(FindField(layout, kLayerSetLayersField))->byteSize, 32);
  EXPECT_EQ(ElementOf(FindField(layout, kDetailInstancePrototypesField))->byteSize, 12);
  EXPECT_EQ(ElementOf(prototypes)->byteSize, 84);
}

// --- The reference walk ---------------------------------------------------------------

class RecordingRemap : public ReferenceRemapFunctor {
 public:
  // Records the order of the visits and answers with a shifted id, so a write-back can be
  // recognised by the 1000 added. Null stays null. The new ids name no object, as the test just
  // compares numbers.
  InstanceId Remap(InstanceId id, uint32_t flags) override {
    seen.emplace_back(id, flags);
    return id == 0 ? 0 : id + 1000;
  }
  std::vector<std::pair<InstanceId, uint32_t>> seen;
};

TEST_F(TerrainStoredFormTest, TheReferenceWalkVisitsThreeGroupsUnderFlagOne) {
  TerrainDataAsset* terrain = FilledTerrain();
  TerrainLayerSet& layers = terrain->GetLayerSet();
  TerrainDetailGrid& detail = terrain->GetDetailGrid();
  TerrainInstanceSet& instances = terrain->GetInstanceSet();
  // The ids are copied before any walk, since the second pass overwrites the ones in the asset.
  // The order of the list is part of the check: layer textures, weight maps, detail prototypes,
  // instance prototypes, detail textures, then the physics material. Null references are visited
  // as well.
  const std::vector<InstanceId> expected = {
      layers.layers[0].layerTexture.instanceId, layers.layers[0].secondTexture.instanceId,
      layers.layers[1].layerTexture.instanceId, layers.layers[1].secondTexture.instanceId,
      layers.layers[2].layerTexture.instanceId, layers.layers[2].secondTexture.instanceId,
      layers.weightMaps[0].instanceId,          layers.weightMaps[1].instanceId,
      detail.prototypes[0].prototype.instanceId, detail.prototypes[0].quadTexture.instanceId,
      detail.prototypes[1].prototype.instanceId, detail.prototypes[1].quadTexture.instanceId,
      instances.prototypes[0].prototype.instanceId, instances.prototypes[1].prototype.instanceId,
      detail.detailTextures[0].instanceId,      terrain->GetHeightfield().GetPhysicsMaterial()};
  // The pass without write-back must come first. It has to leave the asset as it was, which the
  // second pass confirms by seeing the same ids again.
  for (bool writeBack : {false, true}) {
    RecordingRemap remap;
    ReferenceRemapper walker(0, writeBack);
    walker.SetFunctor(&remap);
    terrain->TransferRemap(walker);
    std::vector<InstanceId> ids;
    for (const auto& [id, flags] : remap.seen) {
      ids.push_back(id);
      EXPECT_NE(flags & 1u, 0u);
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(layers.layers[1].layerTexture.instanceId, expected[2] + (writeBack ? 1000 : 0));
  }
  // The last and the thirteenth expected ids stand for the far end of the walk. Checking them here
  // shows that write-back reaches beyond the layer set.
  EXPECT_EQ(terrain->GetHeightfield().GetPhysicsMaterial(), expected.back() + 1000);
  EXPECT_EQ(instances.prototypes[0].prototype.instanceId, expected[12] + 1000);
}

}  // namespace
}  // namespace orrery::terrain_test::terrain_stored_form_tests

namespace orrery::terrain_test::terrain_stored_form_tests {
namespace {

// --- Loaded files whose counts disagree ---------------------------------------------

struct RepairCase {
  // A case damages the stored values with edit before they are encoded, then names the field the
  // single report must mention and checks the asset after AfterLoad.
  const char* name;
  std::function<void(ContentJson&)> edit;
  const char* field;  // the field the report names
  std::function<void(const TerrainDataAsset&)> check;
};

std::vector<RepairCase> RepairCases() {
  // When the shape of the grid cannot be relied on, the whole heightfield is replaced by a flat
  // one of 33 by 33 samples and one level. That has 2 by 2 patches plus one covering them all, so
  // 5 errors, and two range values for each patch, so 10.
  const auto flatSmallest = [](const TerrainDataAsset& t) {
    const Heightfield& f = t.GetHeightfield();
    EXPECT_EQ(f.GetWidth(), 33);
    EXPECT_EQ(f.GetHeight(), 33);
    EXPECT_EQ(f.GetLevels(), 1);
    EXPECT_EQ(f.GetSamples(), std::vector<int16_t>(33 * 33, 0));
    EXPECT_EQ(f.GetPatchErrors().size(), 5u);
    EXPECT_EQ(f.GetPatchRanges().size(), 10u);
  };
  return {
      {"WidthDiffersFromHeight", [](ContentJson& j) { j[kTerrainHeightfieldField][kHeightfieldWidthField] = 65; },
       kHeightfieldHeightsField, flatSmallest},
      {"WidthNotOfTheLevels", [](ContentJson& j) {
         // Width and height still match each other at 33, so the level count, which is 1 for that
         // size, is the only thing that disagrees.
         j[kTerrainHeightfieldField][kHeightfieldLevelsField] = 3;
       }, kHeightfieldHeightsField, flatSmallest},
      {"LevelsBeyondTheLargest", [](ContentJson& j) {
         // Width and height are equal here as well, so comparing them with each other cannot catch
         // this; the level count itself has to be refused.
         j[kTerrainHeightfieldField][kHeightfieldLevelsField] = 40;
         j[kTerrainHeightfieldField][kHeightfieldWidthField] = 17;
         j[kTerrainHeightfieldField][kHeightfieldHeightField] = 17;
       }, kHeightfieldHeightsField, flatSmallest},
      {"SamplesMissing", [](ContentJson& j) { j[kTerrainHeightfieldField][kHeightfieldHeightsField].erase(0); },
       kHeightfieldHeightsField, flatSmallest},
      {"SamplesOutOfRange", [](ContentJson& j) {
         // Valid samples run from 0 to 32766, so these lie below the range and one past it. They
         // are clamped in place to 0 and 32766, and the rest of the grid is kept.
         j[kTerrainHeightfieldField][kHeightfieldHeightsField][5] = -12;
         j[kTerrainHeightfieldField][kHeightfieldHeightsField][6] = 32767;
       }, kHeightfieldHeightsField, [](const TerrainDataAsset& t) {
         EXPECT_EQ(t.GetHeightfield().GetSamples()[5], 0);
         EXPECT_EQ(t.GetHeightfield().GetSamples()[6], 32766);
         // The stored errors were computed for other heights, so after clamping they must equal a
         // fresh computation.
         EXPECT_EQ(t.GetHeightfield().GetPatchError(0, 0, 1), t.GetHeightfield().ComputePatchError(0, 0, 1));
       }},
      {"ZeroHeightScale", [](ContentJson& j) { j[kTerrainHeightfieldField][kHeightfieldScaleField]["y"] = 0.0; },
       kHeightfieldScaleField, [](const TerrainDataAsset& t) { EXPECT_EQ(t.GetHeightfield().GetScale().y, 1.0f); }},
      {"NaNWidthScale", [](ContentJson& j) { j[kTerrainHeightfieldField][kHeightfieldScaleField]["x"] = "nan"; },
       kHeightfieldScaleField, [](const TerrainDataAsset& t) { EXPECT_EQ(t.GetHeightfield().GetScale().x, 1.0f); }},
      {"ErrorsShort", [](ContentJson& j) { j[kTerrainHeightfieldField][kHeightfieldPatchErrorsField].erase(0); },
       kHeightfieldPatchErrorsField, [](const TerrainDataAsset& t) {
         ASSERT_EQ(t.GetHeightfield().GetPatchErrors().size(), 5u);
         EXPECT_EQ(t.GetHeightfield().GetPatchError(0, 0, 1), t.GetHeightfield().ComputePatchError(0, 0, 1));
       }},
      {"ErrorNaNWhilePendingStays", [](ContentJson& j) {
         // JSON has no number for NaN or infinity, so both are given as text. Entry 4 follows the
         // four patches of level 0 and is therefore the single patch of level 1; entry 1 is patch
         // (1, 0) of level 0.
         j[kTerrainHeightfieldField][kHeightfieldPatchErrorsField][4] = "nan";
         j[kTerrainHeightfieldField][kHeightfieldPatchErrorsField][1] = "inf";
       }, kHeightfieldPatchErrorsField, [](const TerrainDataAsset& t) {
         EXPECT_EQ(t.GetHeightfield().GetPatchError(0, 0, 1), t.GetHeightfield().ComputePatchError(0, 0, 1));
         // Infinity is a legal stored value meaning pending, so the repair replaces NaN by a
         // computed error but leaves this one alone.
         EXPECT_EQ(t.GetHeightfield().GetPatchError(1, 0, 0), std::numeric_limits<float>::infinity());
       }},
      {"RangesLong", [](ContentJson& j) { j[kTerrainHeightfieldField][kHeightfieldPatchRangesField].push_back(1.0); },
       kHeightfieldPatchRangesField, [](const TerrainDataAsset& t) {
         EXPECT_EQ(t.GetHeightfield().GetPatchRanges().size(), 10u);
       }},
      {"DetailPatchCountDisagrees", [](ContentJson& j) { j[kTerrainDetailGridField][kDetailPatchesPerSideField] = 2; },
       kDetailPatchesField, [](const TerrainDataAsset& t) {
         // Two patches per side need four patches and the file holds one. The count goes to 0
         // together with the list, so that the two agree again.
         EXPECT_TRUE(t.GetDetailGridConst().patches.empty());
         EXPECT_EQ(t.GetDetailGridConst().patchesPerSide, 0);
       }},
      {"DetailSamplesOutOfRange", [](ContentJson& j) { j[kTerrainDetailGridField][kDetailSamplesPerPatchField] = 4; },
       kDetailPatchesField, [](const TerrainDataAsset& t) {
         // A sample count of 4 is raised to 8, and the patches are dropped with it because their
         // densities were laid out for another count.
         EXPECT_TRUE(t.GetDetailGridConst().patches.empty());
         EXPECT_EQ(t.GetDetailGridConst().samplesPerPatch, 8);
       }},
      {"DetailDensitiesShort", [](ContentJson& j) {
         // Byte vectors are hex texts: one byte less.
         auto& densities = j[kTerrainDetailGridField][kDetailPatchesField][0][kDetailPatchDensitiesField];
         // Two hex digits make one byte, so 127 densities remain where two layers of 64 samples
         // need 128.
         densities = densities.get<std::string>().substr(2);
       }, kDetailPatchDensitiesField, [](const TerrainDataAsset& t) {
         ASSERT_EQ(t.GetDetailGridConst().patches.size(), 1u);
         // The patch itself stays in the grid, so the patch count still fits, but its ids and
         // densities are emptied together because neither has a meaning without the other.
         EXPECT_TRUE(t.GetDetailGridConst().patches[0].densities.empty());
         EXPECT_TRUE(t.GetDetailGridConst().patches[0].layerIds.empty());
       }},
      {"MapSizePastTheRange", [](ContentJson& j) { j[kTerrainLayerSetField][kLayerSetBaseMapSizeField] = 100000; },
       kLayerSetBaseMapSizeField, [](const TerrainDataAsset& t) {
         // Clamped to the upper limit, so 100000 becomes 2048. The cast is there because
         // GetLayerSet is not called on a const asset in this file; the value is just read.
         EXPECT_EQ(const_cast<TerrainDataAsset&>(t).GetLayerSet().baseMapSize, 2048);
       }},
      {"WeightMapSizeBelowTheRange", [](ContentJson& j) { j[kTerrainLayerSetField][kLayerSetWeightMapSizeField] = 2; },
       kLayerSetWeightMapSizeField, [](const TerrainDataAsset& t) {
         EXPECT_EQ(const_cast<TerrainDataAsset&>(t).GetLayerSet().weightMapSize, 16);
       }},
      {"DetailLayerTwice", [](ContentJson& j) {
         // The ids were 1 and 0, stored as 0100. Now layer 1 appears twice, which the count check
         // cannot notice since there are still two ids for 128 densities. The report names the
         // densities field, although the ids are at fault.
         j[kTerrainDetailGridField][kDetailPatchesField][0][kDetailPatchLayerIdsField] = "0101";
       }, kDetailPatchDensitiesField, [](const TerrainDataAsset& t) {
         EXPECT_TRUE(t.GetDetailGridConst().patches[0].layerIds.empty());
       }},
  };
}

class TerrainRepairTest : public TerrainStoredFormTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(TerrainRepairTest, AStoredValueThatCannotBeUsedIsRepairedWithOneReport) {
  TerrainDataAsset* original = Terrain(33);
  original->SetName("Broken");
  std::vector<float> values(33 * 33);
  // Repeats the steps 0, 1/16 up to 1 every 17 samples. Rows are 33 long, so the pattern shifts
  // from row to row and the patches get errors other than zero.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 17) / 16.0f;
  original->GetHeightfield().SetHeights(0, 0, 33, 33, values.data(), false);
  TerrainDetailGrid& detail = original->GetDetailGrid();
  detail.patchesPerSide = 1;
  DetailPatch patch;
  patch.layerIds = {1, 0};
  // Two layers of 8 by 8 samples, with the samples per patch left at the default, so the grid is
  // sound until a case edits it.
  patch.densities.assign(2 * 64, 3);
  detail.patches.push_back(patch);
  const std::vector<uint8_t> bytes =
      WriteEditedLayoutFile(*original, [](FieldLayoutNode&) {}, GetParam().edit);
  TerrainDataAsset* read = ReadFile(bytes);
  ASSERT_NE(read, nullptr);
  // Capturing starts after the read, so the one report counted below comes from AfterLoad. A
  // second one would mean that a repair has left something else inconsistent.
  ReportCapture reports;
  read->AfterLoad(3);
  ASSERT_EQ(reports.Count(), 1u);
  const std::string& text = reports.Reports()[0].text;
  EXPECT_NE(text.find("Broken"), std::string::npos) << text;
  EXPECT_NE(text.find(GetParam().field), std::string::npos) << text;
  GetParam().check(*read);
  // The grid is usable: every query stays inside it.
  const Heightfield& field = read->GetHeightfield();
  EXPECT_TRUE(std::isfinite(field.GetInterpolatedHeight(0.3f, 0.9f)));
  // Holds for the damaged and the replaced grids alike: whatever was repaired, there must be one
  // error per patch, or lookups by patch would run past the list.
  EXPECT_EQ(field.GetPatchErrors().size(), static_cast<size_t>(field.GetPatchCount()));
}

INSTANTIATE_TEST_SUITE_P(Cases, TerrainRepairTest, ::testing::ValuesIn(RepairCases()),
                         [](const ::testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.name); });

// A stored list of more than the most layers keeps its first 64, with one
// report; the weight-map list is cut to the 16 maps those layers use, and
// the base map blends only the layers kept.
TEST_F(TerrainStoredFormTest, MoreLayersThanTheMostAreCutToTheFirstSixtyFour) {
  TerrainDataAsset* original = Terrain(33);
  original->SetName("Crowded");
  TerrainLayerSet& set = original->GetLayerSet();
  set.SetWeightMapSize(16);
  set.SetBaseMapSize(16);
  // 66 layers, two more than are kept, so that both a whole extra weight map and the cut inside
  // the layer list are exercised.
  const size_t count = static_cast<size_t>(kMaxTerrainLayers) + 2;
  // Gives each layer its own colour without leaving the range of a byte: layer 0 is (200, 10, 60),
  // layer 63 is (137, 199, 123), and layer 65 still fits at (135, 205, 125).
  const auto colorOf = [](size_t l) {
    return ColorRGBA32(static_cast<uint8_t>(200 - l), static_cast<uint8_t>(10 + 3 * l), static_cast<uint8_t>(60 + l),
                       255);
  };
  std::vector<TerrainLayerRecord> layers(count);
  for (size_t l = 0; l < count; ++l) {
    auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
    texture->Reset();
    ASSERT_TRUE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 1));
    // All 16 pixels are alike, so neither the repeat size nor filtering can change the colour that
    // the blend takes from this texture.
    const std::vector<ColorRGBA32> pixels(16, colorOf(l));
    texture->SetPixels32(0, pixels.data(), 16);
    owned_.push_back(texture);
    layers[l].layerTexture = ObjectRef(Known(texture));
    layers[l].repeatSize = Vector2(8.0f + static_cast<float>(l), 8.0f);
  }
  set.SetLayers(layers);
  // Four layers share a weight map, so 66 layers need 16.5, rounded up to 17.
  ASSERT_EQ(set.weightMaps.size(), 17u);
  // SetLayers has just made these maps. They are registered now because an unregistered map would
  // be written as a null reference, and the loaded asset would have no weights to blend.
  for (const ObjectRef& map : set.weightMaps) Known(map.Resolve());
  // Layer 0 and the last kept layer weigh a little; the first dropped one
  // weighs fully.
  std::vector<float> weights(16 * 16 * count, 0.0f);
  for (size_t t = 0; t < 16 * 16; ++t) {
    // The weights of one texel lie together, one per layer, so layer l of texel t is at t * 66 +
    // l. Dividing by 255 makes the stored bytes exactly 100 and 50.
    weights[t * count + 0] = 100 / 255.0f;
    weights[t * count + 63] = 50 / 255.0f;
    // Layer 64 is the first one in the seventeenth map, which is cut. With its full weight it
    // would brighten the base map strongly if it were still blended.
    weights[t * count + 64] = 1.0f;
  }
  ASSERT_TRUE(set.SetWeights(0, 0, 16, 16, weights.data()));
  TerrainDataAsset* read = ReadFile(test::WriteStoredObjectFile(*original, StoredKind::kNative, "x", 0));
  ASSERT_NE(read, nullptr);
  ReportCapture reports;
  read->AfterLoad(3);
  ASSERT_EQ(reports.Count(), 1u);
  const std::string& text = reports.Reports()[0].text;
  EXPECT_NE(text.find("Crowded"), std::string::npos) << text;
  EXPECT_NE(text.find(kLayerSetLayersField), std::string::npos) << text;
  TerrainLayerSet& kept = read->GetLayerSet();
  ASSERT_EQ(kept.layers.size(), static_cast<size_t>(kMaxTerrainLayers));
  for (size_t l = 0; l < kept.layers.size(); ++l) {
    // The kept layers must be the first 64 in their old order. The id alone would not show whether
    // the rest of the record came along, so the repeat size is compared too.
    EXPECT_EQ(kept.layers[l].layerTexture.instanceId, layers[l].layerTexture.instanceId) << l;
    EXPECT_EQ(kept.layers[l].repeatSize.x, layers[l].repeatSize.x) << l;
  }
  ASSERT_EQ(kept.weightMaps.size(), 16u);
  for (size_t k = 0; k < 16; ++k) EXPECT_EQ(kept.weightMaps[k].instanceId, set.weightMaps[k].instanceId) << k;
  ImageTexture* base = kept.GetBaseMapTexture();
  ASSERT_NE(base, nullptr);
  std::vector<ColorRGBA32> pixels(16 * 16);
  ASSERT_TRUE(base->GetPixels32(0, pixels.data()));
  const ColorRGBA32 first = colorOf(0), last = colorOf(63);
  // The blend multiplies by the weight byte, shifts right by 8 for each layer and then adds,
  // without scaling the sum up to full weight. Red is 20000 >> 8 = 78 plus 6850 >> 8 = 26, so 104;
  // green is 3 + 38 = 41 and blue 23 + 24 = 47. Shifting after adding could give other values.
  // Alpha is 0.
  const ColorRGBA32 expected(static_cast<uint8_t>((100 * first.r >> 8) + (50 * last.r >> 8)),
                             static_cast<uint8_t>((100 * first.g >> 8) + (50 * last.g >> 8)),
                             static_cast<uint8_t>((100 * first.b >> 8) + (50 * last.b >> 8)), 0);
  for (const ColorRGBA32& texel : pixels) ASSERT_EQ(texel, expected);
}

TEST_F(TerrainStoredFormTest, ASoundFileLoadsWithoutReports) {
  TerrainDataAsset* original = FilledTerrain();
  // The filled asset's layers and instance prototypes name stand-in
  // objects, not textures and trees (a tree prototype without a mesh is
  // reported when the run-time records are made).
  original->GetLayerSet().layers.clear();
  original->GetLayerSet().weightMaps.clear();
  original->GetInstanceSet().prototypes.clear();
  TerrainDataAsset* read = ReadFile(test::WriteStoredObjectFile(*original, StoredKind::kNative, "x", 0));
  ASSERT_NE(read, nullptr);
  ReportCapture reports;
  read->AfterLoad(3);
  EXPECT_EQ(reports.Count(), 0u);
  // FilledTerrain leaves some errors at infinity, so equality also shows that loading keeps
  // pending errors pending and does not compute them.
  EXPECT_EQ(read->GetHeightfield().GetPatchErrors(), original->GetHeightfield().GetPatchErrors());
}

}  // namespace
}  // namespace orrery::terrain_test::terrain_stored_form_tests
