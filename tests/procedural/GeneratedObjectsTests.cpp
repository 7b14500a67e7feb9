// The generated material, its inputs, the generated texture and the package
// asset: stored forms in every archive kind, the inputs' edge cases, the
// engine-handle record, and the texture's uploads on a recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ContentToolStartup.h"
#include "core/memory/MemoryManager.h"
#include "content/StoredObjectTestFiles.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/archive/ReferenceRemapper.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/objects/InstanceIdTable.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorEntryPoints.h"
#include "procedural/GeneratorPackageAsset.h"
#include "procedural/generator/GeneratorTestSupport.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/TextureFormat.h"

namespace orrery::procedural_test::generated_objects_tests {
namespace {

using test::StoredKind;
using orrery::testing::ReportCapture;

// Fixture that owns the objects a test makes or reads. Make and ReadFile put each object into
// owned_, and TearDown destroys them there, so a test body holds plain pointers and must not free
// them itself. A derived fixture that overrides SetUp has to call this one first, since the object
// model must be in place before an object is produced.
class Objects : public ::testing::Test {
 protected:
  void SetUp() override { EnsureContentObjectModel(); }
  void TearDown() override {
    // Objects are destroyed in the order they were made. The list is not cleared because gtest
    // builds a new fixture for each test. TearDown runs after the test body has returned, so
    // locks, captures and other locals of the body are gone by now.
    for (ObjectBase* object : owned_) DestroyObjectAndFree(object);
  }
  // Produces an object, resets it before handing it out, and records it for TearDown.
  template <class T>
  T* Make() {
    T* object = ProduceObjectOfClass<T>();
    object->Reset();
    owned_.push_back(object);
    return object;
  }
  // Reads one object back from a file image held in memory. Null means that the file did not open,
  // the object could not be read, or it is not a T. The blocks point into the caller's vector,
  // which therefore has to live through the call; callers may pass a temporary, as the
  // ObjectStoreFile is gone on return.
  template <class T>
  T* ReadFile(const std::vector<uint8_t>& bytes, int32_t localId = 1) {
    std::vector<const uint8_t*> blocks;
    // The image is handed over as consecutive blocks of kObjectStoreMemoryBlockSize. The last one
    // may be shorter, and the total size passed to OpenFromMemory says where the data ends.
    for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize)
      blocks.push_back(bytes.data() + offset);
    ObjectStoreFile file;
    if (!file.OpenFromMemory("procedural test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0))
      return nullptr;
    ObjectBase* object = nullptr;
    const FieldLayoutNode* stored = nullptr;
    bool converted = false;
    if (!file.ReadObject(localId, 0, false, false, stored, converted, object)) return nullptr;
    // Recorded before the class check, so that an object of the wrong class is still destroyed in
    // TearDown although the caller gets null.
    owned_.push_back(object);
    if (!IsKindOf(object, T::kClassId)) return nullptr;
    return static_cast<T*>(object);
  }
  std::vector<ObjectBase*> owned_;
};

// Runs each TEST_P below once for each archive kind; GetParam() is the kind that the object is
// written in.
class StoredForms : public Objects, public ::testing::WithParamInterface<StoredKind> {};

// Builds an input with just its name, kind and widget set; the other fields keep the defaults of
// GeneratedMaterialInput, which tests then override where they matter.
GeneratedMaterialInput Input(const char* name, int32_t kind, int32_t widget = 1) {
  GeneratedMaterialInput input;
  input.name = name;
  input.kind = kind;
  input.widget = widget;
  return input;
}

TEST_P(StoredForms, PackageAssetKeepsExactlyItsBytes) {
  auto* asset = Make<GeneratorPackageAsset>();
  asset->SetName("package");
  std::vector<uint8_t> bytes;
  // Thirteen is odd, so the 37 values differ from each other modulo 256 (1, 14, 27, ... 213) and a
  // shifted or swapped byte shows. The length is no multiple of four, so padding counted as data
  // would change the size.
  for (int i = 0; i < 37; ++i) bytes.push_back(static_cast<uint8_t>(i * 13 + 1));
  ASSERT_TRUE(asset->MutablePackageData().Reserve(static_cast<uint32_t>(bytes.size())));
  asset->MutablePackageData().Resize(static_cast<uint32_t>(bytes.size()));
  std::memcpy(asset->MutablePackageData().Data(), bytes.data(), bytes.size());
  auto* read = ReadFile<GeneratorPackageAsset>(test::WriteStoredObjectFile(*asset, GetParam(), "later", 0));
  ASSERT_NE(read, nullptr);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  read->GetData(data, size);
  ASSERT_EQ(size, bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), bytes);
  // The file image was a temporary that ended with the ReadFile statement, so the asset has to
  // hold its own copy of the bytes for GetData to be usable here.
  EXPECT_TRUE(read->PackageData().OwnsStorage());
  EXPECT_EQ(read->PackageData().Label(), kLabelLoadedObjectQueue);
  EXPECT_STREQ(read->GetName(), "package");
}

TEST_P(StoredForms, GeneratedTextureKeepsItsFieldsAndTakesFormatChoicesOutsideTheRangeAsZero) {
  auto* texture = Make<GeneratedTexture>();
  texture->SetName("albedo");
  texture->MaterialRef().instanceId = 0;
  // The value packs two ids: the low 32 bits, 0x104, come back as EngineUid and the high 32 bits,
  // 0x65, as OriginalUid. Different halves make a swap visible.
  texture->SetOutputUid(0x0000006500000104ull);
  texture->SetUsage(5);
  texture->SetAlphaSourceUsage(7);
  texture->StoredPixels() = {1, 2, 3, 4, 5, 6};
  int32_t* info = texture->StoredInfo();
  info[0] = 1;
  info[1] = 1;
  info[2] = 1;
  info[3] = 5;
  // 0 and 1 are kept as they are, while 7 and -2 lie outside the range on either side and must
  // read back as 0. One object is rewritten with each choice, so the other fields have to survive
  // all four passes unchanged.
  for (int32_t choice : {0, 1, 7, -2}) {
    SCOPED_TRACE(choice);
    texture->SetFormatChoice(choice);
    auto* read = ReadFile<GeneratedTexture>(test::WriteStoredObjectFile(*texture, GetParam(), "later", 0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->OutputUid(), 0x0000006500000104ull);
    EXPECT_EQ(read->EngineUid(), 0x104u);
    EXPECT_EQ(read->OriginalUid(), 0x65u);
    EXPECT_EQ(read->Usage(), 5);
    EXPECT_EQ(read->AlphaSourceUsage(), 7);
    EXPECT_EQ(read->FormatChoice(), choice == 1 ? 1 : 0);
    // The format is derived from the choice that was read: 1 gives ARGB32, and the other three
    // cases, having become 0, give DXT5.
    read->RefreshFormat();
    EXPECT_EQ(read->Format(), choice == 1 ? kFormatARGB32 : kFormatDXT5);
    EXPECT_EQ(read->StoredPixels(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(read->StoredInfo()[3], 5);
  }
}

TEST_P(StoredForms, GeneratedMaterialKeepsItsInputsAndClearsTheFormerLoadBit) {
  auto* material = Make<GeneratedMaterial>();
  material->SetName("bricks");
  material->SetOutputSize(7, 8);
  // Bit 0x1 is the one expected to disappear on reading; the runtime-copy bit next to it must
  // stay, which shows that a single bit is cleared and not the whole word.
  material->SetFlags(0x1 | kMaterialRuntimeCopy);
  material->SetLoadBehaviour(2);
  material->SetUpdateRate(12);
  {
    // Access to the input list is guarded by GeneratedInputLock. The enclosing block ends the hold
    // before the material is written out.
    PlatformMutexLock hold(GeneratedInputLock());
    GeneratedMaterialInput tint = Input("tint", 3);
    tint.label = "Tint";
    tint.value[0] = 0.25f;
    tint.value[3] = 1.0f;
    tint.uid = 300;
    tint.engineIndex = -1;
    tint.minimum = -2.0f;
    tint.maximum = 3.0f;
    tint.extra = 0.5f;
    tint.inputFlags = kInputKeepCached | kInputClamp;
    // Deliberately out of order: the list is expected to come back sorted, as 100, 101, 102.
    tint.affectedOutputs = {102, 100, 101};
    GeneratedMaterialInput pick = Input("pick", 4, kWidgetChoiceList);
    pick.choices = {{5, "five"}, {7, "seven"}};
    material->Inputs() = {tint, pick};
  }
  auto* read = ReadFile<GeneratedMaterial>(test::WriteStoredObjectFile(*material, GetParam(), "later", 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->OutputWidth(), 7);
  EXPECT_EQ(read->OutputHeight(), 8);
  EXPECT_EQ(read->Flags(), uint32_t{kMaterialRuntimeCopy});
  EXPECT_EQ(read->LoadBehaviour(), 2);
  EXPECT_EQ(read->GetUpdateRate(), 12);
  // Held to the end of the test because tint and pick are references into the material's own input
  // list.
  PlatformMutexLock hold(GeneratedInputLock());
  ASSERT_EQ(read->Inputs().size(), 2u);
  const GeneratedMaterialInput& tint = read->Inputs()[0];
  EXPECT_EQ(tint.name.View(), "tint");
  EXPECT_EQ(tint.label.View(), "Tint");
  EXPECT_EQ(tint.value[0], 0.25f);
  EXPECT_EQ(tint.value[3], 1.0f);
  EXPECT_EQ(tint.uid, 300u);
  EXPECT_EQ(tint.engineIndex, -1);
  EXPECT_EQ(tint.minimum, -2.0f);
  EXPECT_EQ(tint.maximum, 3.0f);
  EXPECT_EQ(tint.extra, 0.5f);
  EXPECT_EQ(tint.inputFlags, uint32_t{kInputClamp | kInputResend});  // KeepCached gone, Resend gained
  EXPECT_EQ(tint.affectedOutputs, (std::vector<uint32_t>{100, 101, 102}));
  const GeneratedMaterialInput& pick = read->Inputs()[1];
  ASSERT_EQ(pick.choices.size(), 2u);
  EXPECT_EQ(pick.choices[1].value, 7);
  EXPECT_EQ(pick.choices[1].text.View(), "seven");
}

// The generator supplies the suffix of each test's name from StoredKindName. gtest needs these
// suffixes to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, StoredForms, ::testing::ValuesIn(test::kAllStoredKinds),
                         [](const ::testing::TestParamInfo<StoredKind>& info) {
                           return std::string(test::StoredKindName(info.param));
                         });

// Records each id it is given and answers with a changed one, so a test can check both the order
// of the walk and that the answer is written back: 13 becomes 1013. A null reference (0) stays 0.
class RecordingRemap : public ReferenceRemapFunctor {
 public:
  InstanceId Remap(InstanceId id, uint32_t) override {
    seen.push_back(id);
    return id == 0 ? 0 : id + 1000;
  }
  std::vector<InstanceId> seen;
};

// The reference walk visits the material part's references (its shader),
// then the textures, the package, then each input's texture; a texture's
// walk visits its material last.
TEST_F(Objects, TheReferenceWalksVisitInTheirOrder) {
  auto* material = Make<GeneratedMaterial>();
  material->TextureRefs() = {ObjectRef(11), ObjectRef(12)};
  material->PackageRef() = ObjectRef(13);
  {
    PlatformMutexLock hold(GeneratedInputLock());
    GeneratedMaterialInput a = Input("a", 5, kWidgetImage), b = Input("b", 0);
    a.textureRef = ObjectRef(14);
    b.textureRef = ObjectRef(15);
    material->Inputs() = {a, b};
  }
  RecordingRemap remap;
  ReferenceRemapper walker(0, true);
  walker.SetFunctor(&remap);
  material->TransferRemap(walker);
  // The material part's own references come before the five set here and their number is not fixed
  // by the test, so only the last five ids are compared. This check must come first, since end() -
  // 5 is not valid on a shorter list.
  ASSERT_GE(remap.seen.size(), 5u);
  const std::vector<InstanceId> tail(remap.seen.end() - 5, remap.seen.end());
  EXPECT_EQ(tail, (std::vector<InstanceId>{11, 12, 13, 14, 15}));
  EXPECT_EQ(material->PackageRef().instanceId, 1013);
  auto* texture = Make<GeneratedTexture>();
  texture->MaterialRef() = ObjectRef(21);
  RecordingRemap textureRemap;
  ReferenceRemapper textureWalker(0, true);
  textureWalker.SetFunctor(&textureRemap);
  texture->TransferRemap(textureWalker);
  // back() needs a non-empty list, so this has to stop the test before the last id is read.
  ASSERT_FALSE(textureRemap.seen.empty());
  EXPECT_EQ(textureRemap.seen.back(), 21);
}

// A file of the older layout (stored class version 2 or lower) has one size
// field, whose value goes into both sizes, read by the named reader.
TEST_F(Objects, TheOlderLayoutsOneSizeGoesIntoBothSizes) {
  auto* material = Make<GeneratedMaterial>();
  material->SetName("old");
  // The height is a marker to be found in the stored bytes and cut out. Its four bytes are equal,
  // so the search works in either byte order. The width, 11, is what remains as the single size.
  material->SetOutputSize(11, 0x7E7E7E7E);
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*material, layout, test::kStoredFileFlags);
  std::vector<uint8_t> bytes = test::StoredObjectBytes(*material);
  const uint8_t marker[4] = {0x7E, 0x7E, 0x7E, 0x7E};
  auto at = std::search(bytes.begin(), bytes.end(), marker, marker + 4);
  ASSERT_NE(at, bytes.end());
  // With the height's four bytes gone, the object's bytes match the layout built below, which has
  // no height field either. The two edits belong together: a layout that still listed the height
  // would read every later field four bytes off.
  bytes.erase(at, at + 4);
  FieldLayoutNode older;
  older.typeName = layout.typeName;
  older.fieldName = layout.fieldName;
  older.metaFlags = layout.metaFlags;
  // Copies the fields in their stored order, leaves out the height and gives the width the old
  // field name. Order matters because the bytes are laid out in the same sequence.
  for (size_t i = 0; i < layout.ChildCount(); ++i) {
    const FieldLayoutNode& child = layout.Child(i);
    if (child.fieldName.View() == procedural_names::kOutputHeightField) continue;
    FieldLayoutNode& copy = *older.AddChild();
    copy = child;
    if (child.fieldName.View() == procedural_names::kOutputWidthField) copy.fieldName = procedural_names::kOldOutputSizeField;
  }
  older.byteSize = -1;
  // Both versions get the same layout and bytes and differ only in the version number, so 2 and 1
  // have to take the same path to 11 x 11.
  for (int32_t version : {2, 1}) {
    SCOPED_TRACE(version);
    older.version = version;
    ObjectStoreWriteEntry entry;
    entry.localId = 1;
    entry.classId = static_cast<uint16_t>(GeneratedMaterial::kClassId);
    entry.typeId = GeneratedMaterial::kClassId;
    // Copied, not moved: the entry is moved into the writer at the end of the pass, and the next
    // version needs the bytes again.
    entry.bytes = bytes;
    ObjectStoreFileWriter writer;
    writer.SetLayout(entry.typeId, older);
    writer.AddObject(std::move(entry));
    std::vector<uint8_t> file;
    LabeledString error;
    ASSERT_TRUE(writer.Write(ObjectStoreWriteSettings{}, file, error)) << error.CStr();
    auto* read = ReadFile<GeneratedMaterial>(file);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->OutputWidth(), 11);
    EXPECT_EQ(read->OutputHeight(), 11);
  }
}

// Counts of inputs, choices and affected outputs beyond the bytes that
// remain are refused before anything is sized, with a report naming the
// file.
TEST_F(Objects, CountsBeyondTheRemainingBytesAreRefusedWithAReport) {
  // Each pass writes a fresh file and overwrites one count in it: the inputs (0), the affected
  // outputs (1) or the choices (2). The other two stay valid, so the report has to come from the
  // count that was changed.
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    auto* material = Make<GeneratedMaterial>();
    material->SetName("short");
    {
      PlatformMutexLock hold(GeneratedInputLock());
      GeneratedMaterialInput input = Input("MARKERNAME", 0);
      // The name and the two numbers are markers that locate the counts in the file image. The
      // numbers are searched for with their low byte first, as the native kind stores them here.
      input.affectedOutputs = {0xA1A2A3A4u};
      input.choices = {{0x0B1B2B3B, "c"}};
      material->Inputs() = {input};
    }
    std::vector<uint8_t> file = test::WriteStoredObjectFile(*material, StoredKind::kNative, "later", 0);
    auto find = [&](const std::vector<uint8_t>& pattern) {
      return std::search(file.begin(), file.end(), pattern.begin(), pattern.end()) - file.begin();
    };
    size_t at = 0;
    // The name's characters are preceded by their own four-byte length, and that by the four-byte
    // input count, hence 8. For the other two lists the count sits directly before the first
    // element, hence 4.
    if (which == 0) at = static_cast<size_t>(find({'M', 'A', 'R', 'K'})) - 8;       // the input count
    if (which == 1) at = static_cast<size_t>(find({0xA4, 0xA3, 0xA2, 0xA1})) - 4;  // the affected count
    if (which == 2) at = static_cast<size_t>(find({0x3B, 0x2B, 0x1B, 0x0B})) - 4;  // the choice count
    // Positive even as a signed 32-bit number, so it cannot be turned down merely for being
    // negative; it has to be compared with the bytes that are left.
    const uint32_t huge = 0x7FFFFFF0u;
    // Copied bytewise, as the offset found need not be aligned for a 32-bit store.
    std::memcpy(file.data() + at, &huge, 4);
    ReportCapture reports;
    // The result is not used; what counts is the report. The text looked for below is the file
    // name that ReadFile gives to OpenFromMemory.
    ReadFile<GeneratedMaterial>(file);
    EXPECT_GE(reports.Count(), 1u);
    EXPECT_GE(reports.CountContaining("procedural test file"), 1u);
  }
}

// The content tool makes a package asset from a builder description; its
// bytes link and the stand-in runs them into the picture the description
// says (a uniform colour), and a dump builds the same file again.
TEST_F(Objects, TheContentToolBuildsAPackageAssetFromADescription) {
  // One record with output uid 100 and one graph whose single node carries the colour 0.2, 0.4,
  // 0.6, 1. The uid is the one run and looked up at the end of the test, and the four floats are
  // the source of the expected bytes.
  const char* description = R"({"objects": [
   {"localId": 1, "class": "GeneratorPackageAsset", "fields": {"name": "described"},
    "package": {"records": [{"outputUids": [100],
      "graphs": [{"nodes": [[{"header": [13, 2, 1, 16777216]}, {"float": 0.2}, {"float": 0.4}, {"float": 0.6}, {"float": 1}]],
                  "outputs": [{"flag": 0, "format": 0, "node": 0}]}]}]}}]})";
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    ContentBuildOverrides overrides;
    overrides.bigEndian = big ? 1 : 0;
    std::vector<uint8_t> file;
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreBytesFromText(description, overrides, file, error)) << error.CStr();
    std::string dumped;
    ASSERT_TRUE(DumpObjectStoreBytes(file.data(), file.size(), "described", dumped, error)) << error.CStr();
    std::vector<uint8_t> again;
    // The second build gets default overrides, so the byte order has to travel in the dumped text.
    // In the big-endian pass the files could not match otherwise.
    ASSERT_TRUE(BuildObjectStoreBytesFromText(dumped, ContentBuildOverrides{}, again, error)) << error.CStr();
    EXPECT_EQ(again, file);
    auto* asset = ReadFile<GeneratorPackageAsset>(file);
    ASSERT_NE(asset, nullptr);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    asset->GetData(data, size);
    generator::test::Session s;
    std::vector<uint8_t> stream;
    {
      linker::LinkerContext* context = nullptr;
      linker::LinkerHandle* handle = nullptr;
      // The package is linked by hand: context, handle, push, link. The pointer passed to the push
      // belongs to the asset, which stays alive until TearDown.
      ASSERT_EQ(linker::LinkerContextCreate(&context, 0x10001, 19), 0);
      ASSERT_EQ(linker::LinkerHandleCreate(&handle, context), 0);
      ASSERT_EQ(linker::LinkerHandlePushPackage(handle, data, size), 0);
      const uint8_t* linked = nullptr;
      uint32_t length = 0;
      ASSERT_EQ(linker::LinkerHandleLink(handle, &linked, &length), 0);
      // Copied out while the handle that returned the bytes is still alive. The handle is released
      // next, and the context it was created in last.
      stream.assign(linked, linked + length);
      linker::LinkerHandleRelease(handle);
      linker::LinkerContextRelease(context);
    }
    ASSERT_TRUE(s.Create(stream));
    ASSERT_TRUE(s.Run({100}));
    const std::vector<uint8_t>& got = s.grabbed[100].bytes;
    ASSERT_GE(got.size(), 4u);
    // The first pixel's channels: 0.2 x 255 + 0.5 = 51.5, cut to 51; 0.4 gives 102.5 and 102; 0.6
    // gives 153.5 and 153; 1 gives 255.5 and 255.
    EXPECT_EQ(got[0], 51);   // 0.2 x 255 + 0.5
    EXPECT_EQ(got[1], 102);
    EXPECT_EQ(got[2], 153);
    EXPECT_EQ(got[3], 255);
  }
}

// A material with inputs of several kinds, choices and affected outputs and
// two textures (one with stored pixels) build, dump and build again to the
// same bytes in both byte orders.
TEST_F(Objects, TheContentToolRoundTripsMaterialsAndTexturesByteForByte) {
  // The objects refer to each other in both directions (material 2 names textures 3 and 4, which
  // name it back), so references must work before their target has been described. outputUid
  // 429496729700 is 100 x 2^32 + 100, a value that needs all 64 bits of the field. engineIndex
  // 4294967295 is -1 written as an unsigned 32-bit number.
  const char* description = R"({"objects": [
   {"localId": 1, "class": "GeneratorPackageAsset", "fields": {"name": "pkg", "packageData": "00010203"}},
   {"localId": 2, "class": "GeneratedMaterial", "fields": {"name": "mat", "textureRefs": [{"localId": 3}, {"localId": 4}],
     "packageRef": {"localId": 1}, "loadBehaviour": 2, "outputWidth": 10, "outputHeight": 8, "updateRate": 30,
     "inputs": [{"name": "tint", "label": "Tint", "widget": 1, "kind": 3, "uid": 300, "valueX": 0.5, "valueW": 1,
                 "maximum": 1, "inputFlags": 24, "affectedOutputs": [100, 101]},
                {"name": "pick", "widget": 7, "kind": 4, "uid": 301, "engineIndex": 4294967295,
                 "choices": [{"value": 5, "text": "five"}, {"value": 7, "text": "seven"}]},
                {"name": "picture", "widget": 8, "kind": 5, "uid": 302, "textureRef": {"localId": 3}}]}},
   {"localId": 3, "class": "GeneratedTexture", "fields": {"name": "albedo", "materialRef": {"localId": 2},
     "outputUid": 429496729700, "usage": 5, "alphaSourceUsage": 2, "formatChoice": 1, "usageMode": 3, "colorSpaceMode": 1,
     "storedPixels": "ff0000ffff00ff00", "storedWidth": 2, "storedHeight": 1, "storedMipCount": 1, "storedFormat": 5}},
   {"localId": 4, "class": "GeneratedTexture", "fields": {"name": "normal", "materialRef": {"localId": 2}}}]})";
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    ContentBuildOverrides overrides;
    overrides.bigEndian = big ? 1 : 0;
    std::vector<uint8_t> file, again;
    std::string dumped;
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreBytesFromText(description, overrides, file, error)) << error.CStr();
    ASSERT_TRUE(DumpObjectStoreBytes(file.data(), file.size(), "round", dumped, error)) << error.CStr();
    ASSERT_TRUE(BuildObjectStoreBytesFromText(dumped, ContentBuildOverrides{}, again, error)) << error.CStr();
    EXPECT_EQ(again, file);
    // Equal files alone would not show a field that the builder ignores, since it would be absent
    // from both. This checks that the list really reached the file and came out in the dump.
    EXPECT_NE(dumped.find("\"affectedOutputs\": [\n"), std::string::npos);
  }
}

// --- Inputs -----------------------------------------------------------------------

class Inputs : public Objects {
 protected:
  // Owned through the base fixture's owned_ list, as it comes from Make.
  GeneratedMaterial* material = nullptr;
  // The base SetUp has to run before Make. The tests rely on the names, kinds and bounds set here,
  // and some on the positions too.
  void SetUp() override {
    Objects::SetUp();
    material = Make<GeneratedMaterial>();
    PlatformMutexLock hold(GeneratedInputLock());
    GeneratedMaterialInput pick = Input("pick", 4, kWidgetChoiceList);
    pick.choices = {{5, "five"}, {7, "seven"}};
    GeneratedMaterialInput count = Input("count", 4);
    count.minimum = 0.0f;
    count.maximum = 10.0f;
    count.inputFlags |= kInputClamp;
    GeneratedMaterialInput colour = Input("colour", 3);
    colour.minimum = 0.2f;
    colour.maximum = 0.8f;
    colour.inputFlags |= kInputClamp;
    // Positions used by number in the tests: "pick" is 0 and "count" is 1. "picture" and "second"
    // are image inputs shown as images, while "loose" between them has the same kind 5 but the
    // default widget.
    material->Inputs() = {pick, count, colour, Input("six", 6), Input("seven", 7), Input("picture", 5, kWidgetImage),
                          Input("loose", 5), Input("second", 5, kWidgetImage), Input("flag", 0)};
    // One slot for each input shown as an image: "picture" takes slot 0 and "second" slot 1.
    material->ImageSlots().resize(2);
  }
  // Returns a reference into the material's list, so the caller holds GeneratedInputLock while
  // using it. An unknown name fails the test but still yields a valid reference, to a static empty
  // input, and the test can go on.
  const GeneratedMaterialInput& Get(const char* name) {
    for (const auto& input : material->Inputs()) {
      if (input.name.View() == name) return input;
    }
    static GeneratedMaterialInput none;
    ADD_FAILURE() << name;
    return none;
  }
};

TEST_F(Inputs, ANameThatMatchesNoInputGivesEmptyValuesAndChangesNothing) {
  // "pic" is the beginning of two real names, "colourful" extends one, and the empty string is the
  // beginning of every name, so a comparison by prefix in either direction would be caught.
  for (const char* name : {"nothing", "pic", "colourful", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(material->HasInput(name));
    EXPECT_FALSE(material->GetBool(name));
    EXPECT_EQ(material->GetFloat(name), 0.0f);
    // Filled with nines so that the zeros below show that GetVector writes the array even when
    // nothing matches.
    float v[4] = {9, 9, 9, 9};
    material->GetVector(name, v);
    EXPECT_EQ(v[0] + v[1] + v[2] + v[3], 0.0f);
    EXPECT_EQ(material->GetChoiceIndex(name), -1);
    EXPECT_EQ(material->GetTexture(name), nullptr);
    EXPECT_FALSE(material->IsInputCached(name));
    const float one[4] = {1, 1, 1, 1};
    material->SetVector(name, one);
    material->SetFloat(name, 1.0f);
    material->SetChoiceIndex(name, 0);
    material->SetInputCached(name, true);
  }
  PlatformMutexLock hold(GeneratedInputLock());
  // The setters above had real inputs to hit by mistake; none of them may carry the changed bit
  // afterwards.
  for (const auto& input : material->Inputs()) EXPECT_EQ(input.inputFlags & kInputValueChanged, 0u) << input.name.CStr();
}

TEST_F(Inputs, ChoiceListsClampingAndKindsWithoutValues) {
  // 2 is not among the choices 5 and 7, so the input falls back to the first choice, 5. A listed
  // value such as 7 is kept and gives its position, 1.
  material->SetFloat("pick", 2.0f);
  EXPECT_EQ(material->GetFloat("pick"), 5.0f);
  EXPECT_EQ(material->GetChoiceIndex("pick"), 0);
  material->SetFloat("pick", 7.0f);
  EXPECT_EQ(material->GetChoiceIndex("pick"), 1);
  material->SetChoiceIndex("pick", 0);
  EXPECT_EQ(material->GetFloat("pick"), 5.0f);
  material->SetChoiceIndex("pick", 2);   // out of range: nothing
  material->SetChoiceIndex("pick", -1);
  EXPECT_EQ(material->GetFloat("pick"), 5.0f);
  // "count" has the bounds 0 to 10 and the clamp flag: 12.7 ends at 10 and -3.2 at 0.
  material->SetFloat("count", 12.7f);
  EXPECT_EQ(material->GetFloat("count"), 10.0f);
  material->SetFloat("count", -3.2f);
  EXPECT_EQ(material->GetFloat("count"), 0.0f);
  material->SetFloat("count", 4.5f);
  EXPECT_EQ(material->GetFloat("count"), 5.0f);  // the rounding offset
  // Clamping goes channel by channel against 0.2 and 0.8: 0.1 rises to 0.2, 0.9 falls to 0.8, and
  // 0.5 and 0.3 pass unchanged.
  const float colour[4] = {0.1f, 0.5f, 0.9f, 0.3f};
  material->SetColor("colour", colour);
  float got[4];
  material->GetColor("colour", got);
  EXPECT_EQ(got[0], 0.2f);
  EXPECT_EQ(got[1], 0.5f);
  EXPECT_EQ(got[2], 0.8f);
  EXPECT_EQ(got[3], 0.3f);
  // Inputs of kinds 6 and 7 hold no number: after setting 3 they still read 0. The set
  // nevertheless marks them as changed.
  for (const char* name : {"six", "seven"}) {
    material->SetFloat(name, 3.0f);
    EXPECT_EQ(material->GetFloat(name), 0.0f);
    PlatformMutexLock hold(GeneratedInputLock());
    EXPECT_NE(Get(name).inputFlags & kInputValueChanged, 0u) << name;
  }
}

TEST_F(Inputs, GetBoolIsFalseAtTheThresholdAndTrueAbove) {
  material->SetFloat("flag", procedural_names::kBoolThreshold);
  EXPECT_FALSE(material->GetBool("flag"));
  // The next float above the threshold is the smallest step there is, so the two checks pin the
  // comparison to strictly greater. It also shows that a kind 0 input stores its value unrounded.
  material->SetFloat("flag", std::nextafter(procedural_names::kBoolThreshold, 2.0f));
  EXPECT_TRUE(material->GetBool("flag"));
  material->SetBool("flag", false);
  EXPECT_FALSE(material->GetBool("flag"));
}

// Float-to-integer conversions saturate and take NaN as 0: through the
// clamping of an integer input and its bounds and the choice look-up.
TEST_F(Inputs, ConversionsOfNaNInfinitiesAndHugeValuesSaturate) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case { float in; int32_t out; };
  // Converting a float outside the range of int32_t with a plain cast is undefined in C++, so the
  // helper must settle these cases first. 3e9 exceeds 2147483647 and stops there; in range the
  // fraction is dropped towards zero, so -2.7 gives -2, not -3.
  for (const Case& c : {Case{nan, 0}, Case{inf, INT32_MAX}, Case{-inf, INT32_MIN}, Case{3e9f, INT32_MAX},
                        Case{-3e9f, INT32_MIN}, Case{-2.7f, -2}, Case{2.7f, 2}}) {
    EXPECT_EQ(SaturatingTruncate(c.in), c.out) << c.in;
  }
  {
    // Puts values that are no ordinary numbers into the bounds of "count" as well, so the clamping
    // has to convert those and not only the value being set.
    PlatformMutexLock hold(GeneratedInputLock());
    GeneratedMaterialInput& count = material->Inputs()[1];
    count.minimum = -inf;
    count.maximum = nan;
  }
  // With such bounds the test fixes no exact result, only that NaN does not reach the stored
  // value.
  for (float in : {nan, inf, -inf, 3e9f, -3e9f}) {
    material->SetFloat("count", in);
    const float got = material->GetFloat("count");
    EXPECT_FALSE(std::isnan(got)) << in;
  }
  // NaN converts to 0 and 3e9 to the largest int32_t. Neither is a listed choice, so both end at
  // the first one, 5.
  material->SetFloat("pick", nan);
  EXPECT_EQ(material->GetFloat("pick"), 5.0f);
  material->SetFloat("pick", 3e9f);
  EXPECT_EQ(material->GetFloat("pick"), 5.0f);
}

TEST_F(Inputs, TexturesGoToTheSlotOfTheirOwnImageInput) {
  auto* texture = Make<GeneratedTexture>();  // any texture object
  material->SetTexture("second", texture);
  EXPECT_EQ(material->ImageSlots()[1].boundTexture, texture);  // "loose" is not shown as an image: no slot
  EXPECT_EQ(material->ImageSlots()[0].boundTexture, nullptr);
  EXPECT_EQ(material->GetTexture("second"), texture);
  material->SetTexture("loose", texture);
  EXPECT_EQ(material->GetTexture("loose"), nullptr);
  EXPECT_EQ(material->GetTexture("flag"), nullptr);  // not an image input
  // Starts after the calls above so that only this check's reports are counted. One is expected,
  // as "loose" is the single input of the fixture with the image kind but without the image
  // widget.
  ReportCapture reports;
  material->ReportImageInputMismatches();
  EXPECT_EQ(reports.Count(), 1u);
}

TEST_F(Inputs, CachingFlagsAndCacheLevels) {
  material->SetInputCached("flag", true);
  EXPECT_TRUE(material->IsInputCached("flag"));
  material->ClearInputCaching();
  EXPECT_FALSE(material->IsInputCached("flag"));
  // Without an engine record the level reads 4, and setting it has no effect.
  EXPECT_EQ(material->GetCacheLevel(), 4);
  material->SetCacheLevel(0);  // ignored without a record
  EXPECT_EQ(material->GetCacheLevel(), 4);
  SharedEngineHandle record;
  material->SetEngineHandleRecord(&record);
  struct Case { int32_t level, working; };
  // The record keeps the level exactly as it was set, while the getter gives the working level: 0,
  // 1 and 2 become 1, 2 and 3, level 3 stays 3, and -1 and 7, outside the range, give 0.
  for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{3, 3}, Case{-1, 0}, Case{7, 0}}) {
    material->SetCacheLevel(c.level);
    EXPECT_EQ(record.idleLevel, c.level);
    EXPECT_EQ(material->GetCacheLevel(), c.working) << c.level;
  }
  // The record is a local of this test, and the material lives on until TearDown, so the pointer
  // has to be taken back before the record goes out of scope.
  material->SetEngineHandleRecord(nullptr);
}

TEST_F(Inputs, ReleasingTheEngineHandleFreesTheLastUsersRecordAndMarksEveryInputForResending) {
  auto* other = Make<GeneratedMaterial>();
  generator::GeneratorContext* context = nullptr;
  ASSERT_EQ(generator::GeneratorContextCreate(&context, 0), 0);
  const std::vector<uint8_t> stream =
      generator::test::LinkPackage(generator::test::OneGraph({{content::NodeHeaderWord(13, 2, 2)}}, {0}));
  AllocatorBase* engine = GetMemoryManager().GetAllocatorForLabel(procedural_names::kLabelGeneratorEngine);
  ASSERT_NE(engine, nullptr);
  // Taken after the context was created, so the difference covers just the record and what it
  // holds. The same number is expected again once the last user has let go.
  const size_t before = engine->GetAllocatedBytes();
  SharedEngineHandle* record = CreateSharedEngineHandle(stream.data(), static_cast<uint32_t>(stream.size()), context);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->handle, nullptr);
  // The record holds its own copy of the linked bytes, starting on a 32-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record->linkedData) % 32, 0u);
  EXPECT_EQ(std::memcmp(record->linkedData, stream.data(), stream.size()), 0);
  // The engine label's heap counts the engine's blocks; a build over the C
  // runtime's allocator (the sanitizer builds) counts nothing there, and
  // its leak checker sees a block the release lost instead.
  if (!kSystemMallocBuild) {
    EXPECT_GT(engine->GetAllocatedBytes(), before);
  }
  // SetEngineHandleRecord stores the pointer without counting, so the number of users is set by
  // hand to match the two materials.
  record->users = 2;
  material->SetEngineHandleRecord(record);
  other->SetEngineHandleRecord(record);
  {
    PlatformMutexLock hold(GeneratedInputLock());
    // Cleared first so that the comparison below can ask for Resend as the only bit, not merely as
    // one among others.
    for (auto& input : material->Inputs()) input.inputFlags = 0;
  }
  material->ReleaseEngineHandle();
  EXPECT_EQ(material->GetEngineHandleRecord(), nullptr);
  // The record may still be read here because the second material keeps it alive. After the next
  // release it is gone and must not be touched.
  EXPECT_EQ(record->users, 1);
  {
    PlatformMutexLock hold(GeneratedInputLock());
    for (auto& input : material->Inputs()) EXPECT_EQ(input.inputFlags, uint32_t{kInputResend});
  }
  other->ReleaseEngineHandle();
  EXPECT_EQ(other->GetEngineHandle(), nullptr);
  EXPECT_EQ(engine->GetAllocatedBytes(), before);
  // Without a record the inputs still gain Resend.
  {
    PlatformMutexLock hold(GeneratedInputLock());
    for (auto& input : material->Inputs()) input.inputFlags = 0;
  }
  material->ReleaseEngineHandle();
  PlatformMutexLock hold(GeneratedInputLock());
  EXPECT_EQ(material->Inputs()[0].inputFlags, uint32_t{kInputResend});
  // Released last, after the record created from this context has been freed.
  generator::GeneratorContextRelease(context);
}

TEST_F(Inputs, ReadsAndWritesFromThreeThreadsAtOnce) {
  // The threads take no lock of their own, so the material's methods have to do the locking. (i +
  // seed) % 11 runs through 0 to 10, the same range as the input's bounds.
  auto work = [&](int seed) {
    for (int i = 0; i < 2000; ++i) {
      material->SetFloat("count", static_cast<float>((i + seed) % 11));
      (void)material->GetFloat("count");
      (void)material->GetChoiceIndex("pick");
      material->SetInputCached("flag", (i & 1) != 0);
    }
  };
  std::thread a(work, 0), b(work, 1), c(work, 2);
  a.join();
  b.join();
  c.join();
  // Which thread writes last depends on scheduling, so only the range can be checked, not an exact
  // value.
  const float got = material->GetFloat("count");
  EXPECT_GE(got, 0.0f);
  EXPECT_LE(got, 10.0f);
}

}  // namespace
}  // namespace orrery::procedural_test::generated_objects_tests
