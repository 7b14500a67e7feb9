/*
 * Builds object store files from JSON descriptions, loads them through a PlayerObjectStoreManager
 * and checks the textures that come out and what they uploaded to the recording device. Build
 * turns a description into file bytes and Dump turns those back into a description, so a test can
 * edit layouts or fields in between. Tests write the bytes to the fixture's scratch folder, then
 * call Load with the same file name and the object's local id. Other tests start from pictures,
 * through the builder in this process or through the content tool run as a shell command, and then
 * check its output or load the file it wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>
#include <png.h>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/objects/ReportCapture.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "TextureTestSupport.h"

namespace orrery::texture_test::stored_texture_tests {
namespace {

using nlohmann::json;
using store_test::ScratchDataFolder;

// Three textures: a 2 x 2 RGBA picture, a 1 x 1 cube of RGB faces that
// names the picture as its first source, and a 2 x 2 x 2 alpha volume.
json Description() {
  // The hex data fits the sizes exactly: 2 x 2 pixels of 4 bytes make 16, six faces of 3 bytes
  // make 18, and 2 x 2 x 2 single bytes make 8. The high digit of each cube byte is its face and
  // each volume byte is its own index, so a wrong offset shows up as a wrong value.
  return json::parse(R"({"objects": [
    {"localId": 3001, "class": "ImageTexture", "fields": {"name": "Checker", "width": 2, "height": 2,
      "imageByteSize": 16, "pixelFormat": 4, "imageCount": 1, "dimension": 2, "colorSpace": 1,
      "sampling": {"filterMode": 0, "anisoLevel": 3, "mipMapBias": -0.5, "wrapMode": 1},
      "pixelData": "ff0000ff00ff00ff0000ffff80808080"}},
    {"localId": 3002, "class": "CubeImageTexture", "fields": {"name": "Sky", "width": 1, "height": 1,
      "imageByteSize": 3, "pixelFormat": 3, "imageCount": 6, "dimension": 4,
      "pixelData": "0a0b0c1a1b1c2a2b2c3a3b3c4a4b4c5a5b5c", "sourceTextures": [{"localId": 3001}]}},
    {"localId": 3003, "class": "VolumeTexture", "fields": {"name": "Fog", "width": 2, "height": 2, "depth": 2,
      "pixelFormat": 1, "dataByteSize": 8, "pixelData": "0001020304050607"}}
  ]})");
}

std::vector<uint8_t> Build(const json& description, const ContentBuildOverrides& overrides = {}) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  // A failed build is recorded but does not end the test, so the caller goes on with whatever
  // bytes were written; the error text is part of the failure message.
  EXPECT_TRUE(BuildObjectStoreBytes(description, overrides, bytes, error)) << error.CStr();
  return bytes;
}

// The dump of a built file: its layouts and objects as a description.
json Dump(const std::vector<uint8_t>& bytes) {
  std::string text;
  LabeledString error;
  EXPECT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), LabeledString("dump"), text, error)) << error.CStr();
  return json::parse(text);
}

// The manager is created after the base fixture is set up and deleted after the base fixture is
// torn down, so it is there for the whole of both the test and the base TearDown.
class StoredTextures : public TextureFixture {
 protected:
  void SetUp() override {
    TextureFixture::SetUp();
    store_ = new PlayerObjectStoreManager(0, 2);
  }
  void TearDown() override {
    TextureFixture::TearDown();
    delete store_;
  }
  // Goes from file and local id to an instance id, and from there to the object. Callers check the
  // result for null before they use it.
  template <class T>
  T* Load(const char* path, int32_t localId) {
    return Own<T>(ResolveHandle(store_->InstanceIdForFileObject(LabeledString(path), localId)));
  }
  // Takes any file built from Description, whatever its byte order. The volume check wants exactly
  // one volume upload on the device, so a test should not load another volume texture before
  // calling this.
  void ExpectThree(const char* path, bool swappedWords = false) {
    auto* image = Load<ImageTexture>(path, 3001);
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->GetName(), "Checker");
    EXPECT_EQ(image->GetDataWidth(), 2);
    EXPECT_EQ(image->GetFormat(), kFormatRGBA32);
    // The arguments are image, x and y: x 1 in row 0 is the second group of four bytes, 00ff00ff,
    // which is opaque green.
    EXPECT_EQ(image->GetPixel(0, 1, 0), ColorRGBA(0, 1, 0, 1));
    EXPECT_EQ(image->GetSamplingSettings().filterMode, 0);
    EXPECT_FLOAT_EQ(image->GetSamplingSettings().mipMapBias, -0.5f);
    EXPECT_EQ(image->GetColorSpace(), 1);
    (void)swappedWords;
    auto* cube = Load<CubeImageTexture>(path, 3002);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetImageCount(), 6);
    // Face 4 starts at byte 4 * 3 = 12, where 4a4b4c lies. The format stores no alpha, so it reads
    // as 1.
    EXPECT_EQ(cube->GetPixel(4, 0, 0), ColorRGBA(0x4a / 255.0f, 0x4b / 255.0f, 0x4c / 255.0f, 1));
    ASSERT_EQ(cube->SourceTextures().size(), 1u);
    // The file stores only local id 3001; the reference has to resolve to the very object loaded
    // above, not to a second copy.
    EXPECT_EQ(cube->SourceTextures()[0].Resolve(), image);
    auto* volume = Load<VolumeTexture>(path, 3003);
    ASSERT_NE(volume, nullptr);
    std::vector<ColorRGBA> voxels(8);
    ASSERT_TRUE(volume->GetPixels(voxels.data(), 0));
    EXPECT_EQ(voxels[7].a, 7 / 255.0f);
    // After loading each reached the device.
    bool image2D = false, cubeUploaded = false;
    // Other textures may have uploads in the same list, so the loop looks for one with this
    // texture's id instead of checking a position.
    for (const UploadRecord& u : device->uploads) image2D |= u.textureId == image->GetTextureId();
    for (const UploadRecord& u : device->cubeUploads) cubeUploaded |= u.textureId == cube->GetTextureId();
    EXPECT_TRUE(image2D);
    EXPECT_TRUE(cubeUploaded);
    ASSERT_EQ(device->volumeUploads.size(), 1u);
    EXPECT_EQ(device->volumeUploads[0].data[5], 5);
  }

  ScratchDataFolder folder_;
  PlayerObjectStoreManager* store_ = nullptr;
};

TEST_F(StoredTextures, NativeFilesReadDirectly) {
  folder_.Write("native.assets", Build(Description()));
  ExpectThree("native.assets");
}

TEST_F(StoredTextures, OtherByteOrderFilesReadSwapped) {
  ContentBuildOverrides big;
  // The pixel formats in Description are made of single bytes, so this test turns on the fields
  // around them: the integers and the -0.5 mip bias have to come back right from big-endian
  // storage.
  big.bigEndian = 1;
  folder_.Write("big.assets", Build(Description(), big));
  ExpectThree("big.assets");
}

TEST_F(StoredTextures, OlderLayoutsReadByName) {
  // A layout without the colour space and the auxiliary flag: the class
  // reads the rest by name and keeps its defaults for the missing fields.
  json dump = Dump(Build(Description()));
  for (json& layout : dump["fieldLayouts"]) {
    json& children = layout["layout"]["children"];
    // Runs from the last child to the first, because erase moves later elements down and a forward
    // loop would skip one. The test comes before the decrement, so an empty list is left at once
    // and the index never wraps inside the body.
    for (size_t i = children.size(); i-- > 0;) {
      if (children[i]["field"] == "colorSpace" || children[i]["field"] == "auxiliaryFlag") children.erase(i);
    }
  }
  // The objects lose the same two fields as the layouts, so the edited dump stays consistent as a
  // description to build from.
  for (json& object : dump["objects"]) {
    object["fields"].erase("colorSpace");
    object["fields"].erase("auxiliaryFlag");
  }
  const std::vector<uint8_t> older = Build(dump);
  const json olderDump = Dump(older);
  // Dumping the rebuilt file shows that the shortened layouts really went into it and are read by
  // name. Without this, the loads below could succeed by the raw route and prove nothing about the
  // other one.
  for (const json& layout : olderDump["fieldLayouts"]) {
    // The volume texture stores neither field: its layout is unchanged.
    EXPECT_EQ(layout["readBy"], layout["typeId"] == 117 ? "raw" : "name") << layout["typeId"];
  }
  folder_.Write("older.assets", older);
  auto* image = Load<ImageTexture>("older.assets", 3001);
  ASSERT_NE(image, nullptr);
  // Description gives this texture colour space 1, so 0 can only be the default of the class.
  EXPECT_EQ(image->GetColorSpace(), 0);
  EXPECT_EQ(image->GetPixel(0, 0, 1), ColorRGBA(0, 0, 1, 1));
  auto* cube = Load<CubeImageTexture>("older.assets", 3002);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->GetPixel(5, 0, 0).r, 0x5a / 255.0f);
}

// The four formats of 16- and 32-bit words: a file of the other byte order
// holds them turned, and they read back as they were described. Block data
// is left alone both ways.
TEST_F(StoredTextures, WordsOfTheOtherByteOrderAreTurnedOnWriteAndBackOnRead) {
  // Every entry has a single image whose byte count matches its size, so only the treatment of the
  // words differs: formats 2, 7 and 13 use 2 bytes a pixel, format 6 uses 16 bytes for its one
  // pixel, and format 10 packs 4 x 4 pixels into 8 bytes.
  json description = json::parse(R"({"objects": [
    {"localId": 1, "class": "ImageTexture", "fields": {"width": 2, "height": 1, "imageByteSize": 4,
      "pixelFormat": 2, "imageCount": 1, "pixelData": "1234abcd"}},
    {"localId": 2, "class": "ImageTexture", "fields": {"width": 4, "height": 4, "imageByteSize": 8,
      "pixelFormat": 10, "imageCount": 1, "pixelData": "0102030405060708"}},
    {"localId": 3, "class": "ImageTexture", "fields": {"width": 1, "height": 1, "imageByteSize": 16,
      "pixelFormat": 6, "imageCount": 1, "pixelData": "0000803f0000003f0000803e00000000"}},
    {"localId": 4, "class": "ImageTexture", "fields": {"width": 2, "height": 1, "imageByteSize": 4,
      "pixelFormat": 7, "imageCount": 1, "pixelData": "1f00e007"}},
    {"localId": 5, "class": "ImageTexture", "fields": {"width": 2, "height": 1, "imageByteSize": 4,
      "pixelFormat": 13, "imageCount": 1, "pixelData": "f00f0ff0"}}]})");
  struct Expected {
    int32_t localId;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> stored;  // as the big-endian file holds them
  };
  // Each row gives the bytes as described, then as stored. For 16-bit words 12 34 becomes 34 12;
  // for 32-bit words 00 00 80 3f becomes 3f 80 00 00. The second row is block data, so both lists
  // are equal.
  const Expected expected[] = {
      {1, {0x12, 0x34, 0xab, 0xcd}, {0x34, 0x12, 0xcd, 0xab}},
      {2, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {3, {0, 0, 0x80, 0x3f, 0, 0, 0, 0x3f, 0, 0, 0x80, 0x3e, 0, 0, 0, 0},
       {0x3f, 0x80, 0, 0, 0x3f, 0, 0, 0, 0x3e, 0x80, 0, 0, 0, 0, 0, 0}},
      {4, {0x1f, 0x00, 0xe0, 0x07}, {0x00, 0x1f, 0x07, 0xe0}},
      {5, {0xf0, 0x0f, 0x0f, 0xf0}, {0x0f, 0xf0, 0xf0, 0x0f}},
  };
  ContentBuildOverrides big;
  big.bigEndian = 1;
  const std::vector<uint8_t> file = Build(description, big);
  folder_.Write("words.assets", file);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.localId);
    // The search covers the whole file, so it does not depend on where the pixel data lies. It
    // shows that the bytes are present; the load below ties them to the local id.
    EXPECT_NE(std::search(file.begin(), file.end(), e.stored.begin(), e.stored.end()), file.end())
        << "the file holds the words in its own byte order";
    auto* texture = Load<ImageTexture>("words.assets", e.localId);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(texture->GetPixelData(), texture->GetPixelData() + e.pixels.size()), e.pixels);
  }
  // Its dump is a description that builds the same file again.
  EXPECT_EQ(Build(Dump(file), big), file);
}

struct BadStoredCase {
  const char* name;
  // JSON text that replaces all the fields of the object, so a field not named here is not carried
  // over from the valid object built first.
  const char* fields;
};

// Adds the parameter to the fixture in a class of its own, so that StoredTextures can still be
// used by plain TEST_F tests.
class BadStoredTextures : public StoredTextures, public ::testing::WithParamInterface<BadStoredCase> {};

TEST_P(BadStoredTextures, AreRefusedWithOneErrorBeforeAnythingIsAllocated) {
  // Encoded straight from the description with the class's own layout, so
  // that the file says what the test wants.
  json dump = Dump(Build(json::parse(R"({"objects": [{"localId": 1, "class": "ImageTexture", "fields": {}}]})")));
  dump["objects"][0]["fields"] = json::parse(GetParam().fields);
  dump["objects"][0].erase("readBy");
  folder_.Write("bad.assets", Build(dump, ContentBuildOverrides{0, -1, -1, false}));
  // Starts capturing after the file is built and before it is loaded, so the count below covers
  // the load alone.
  testing::ReportCapture reports;
  auto* texture = Load<ImageTexture>("bad.assets", 1);
  // A refused texture still exists as an object. It has no pixels and no width, and reading a
  // pixel from it gives opaque white.
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetPixelData(), nullptr);
  EXPECT_EQ(texture->GetDataWidth(), 0);
  EXPECT_EQ(reports.CountContaining("is refused"), 1u);
  EXPECT_EQ(texture->GetPixel(0, 0, 0), ColorRGBA(1, 1, 1, 1));
  EXPECT_TRUE(device->uploads.empty());
}

// Most cases break one rule. SizeBeyondData claims 16 bytes and holds 4. OverflowingSize needs
// 16384 * 16384 * 16 = 2^32 bytes, which wraps to 0 in 32 bits and would then match its
// imageByteSize of 0. TwoImages holds enough data for both images, so the count itself must be
// refused. MipsClaimedButMissing needs 16 + 4 = 20 bytes for its two levels and holds 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStoredTextures,
    ::testing::Values(
        BadStoredCase{"SizeBeyondData", R"({"width": 2, "height": 2, "imageByteSize": 16, "pixelFormat": 4,
          "imageCount": 1, "pixelData": "00112233"})"},
        BadStoredCase{"UnknownFormat", R"({"width": 1, "height": 1, "imageByteSize": 4, "pixelFormat": 99,
          "imageCount": 1, "pixelData": "00112233"})"},
        BadStoredCase{"NegativeFormat", R"({"width": 1, "height": 1, "imageByteSize": 4, "pixelFormat": -4,
          "imageCount": 1, "pixelData": "00112233"})"},
        BadStoredCase{"HugeWidth", R"({"width": 1073741824, "height": 1, "imageByteSize": 4, "pixelFormat": 1,
          "imageCount": 1, "pixelData": "00112233"})"},
        BadStoredCase{"NegativeHeight", R"({"width": 4, "height": -1, "imageByteSize": 4, "pixelFormat": 1,
          "imageCount": 1, "pixelData": "00112233"})"},
        BadStoredCase{"OverflowingSize", R"({"width": 16384, "height": 16384, "imageByteSize": 0,
          "pixelFormat": 6, "imageCount": 1, "pixelData": "00112233"})"},
        BadStoredCase{"TwoImages", R"({"width": 1, "height": 1, "imageByteSize": 4, "pixelFormat": 4,
          "imageCount": 2, "pixelData": "0011223300112233"})"},
        BadStoredCase{"MipsClaimedButMissing", R"({"width": 2, "height": 2, "imageByteSize": 16, "pixelFormat": 4,
          "hasMipMaps": true, "imageCount": 1, "pixelData": "00112233001122330011223300112233"})"}),
    [](const ::testing::TestParamInfo<BadStoredCase>& info) { return info.param.name; });

// Columns 0 and 1 are red at any picture width: half of the 4-wide PNG, but only two columns of
// the 16-wide JPEG. The rows are all alike, so the checks do not depend on row order. The alpha of
// 200 shows whether the PNG's alpha is kept.
void Stripes(int32_t x, int32_t, uint8_t p[4]) {
  p[0] = x < 2 ? 255 : 0;
  p[1] = 0;
  p[2] = x < 2 ? 0 : 255;
  p[3] = 200;
}

TEST_F(StoredTextures, TheContentToolBuildsTexturesFromPictures) {
  folder_.Write("stripes.png", MakePng(4, 4, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, &Stripes));
  PictureOptions options;
  options.width = options.height = 16;
  folder_.Write("stripes.jpg", MakeJpeg(options, &Stripes));
  // The picture files are named relative to the folder passed to the builder as its third
  // argument.
  const json description = json::parse(R"({"objects": [
    {"localId": 3001, "class": "ImageTexture", "fields": {"name": "From PNG"},
     "picture": {"file": "stripes.png", "mipMaps": true}},
    {"localId": 3002, "class": "ImageTexture", "fields": {"name": "From JPEG"},
     "picture": {"file": "stripes.jpg", "compression": "dxt"}}]})");
  const std::string pictures = folder_.Path().string();
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesWithPictures(description, ContentBuildOverrides{}, pictures, bytes, error))
      << error.CStr();
  folder_.Write("pictures.assets", bytes);
  auto* png = Load<ImageTexture>("pictures.assets", 3001);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->GetFormat(), kFormatARGB32);
  EXPECT_TRUE(png->HasMipMaps());
  EXPECT_EQ(png->GetPixel(0, 0, 0), ColorRGBA(1, 0, 0, 200 / 255.0f));
  ColorRGBA level1[4];
  // Level 1 of a 4 x 4 picture is 2 x 2, and its first pixel covers columns 0 and 1, both red. The
  // mean is therefore exactly 1; any blue column mixed in would lower it.
  ASSERT_TRUE(png->GetPixels(0, 0, 2, 2, 1, level1, 0));
  EXPECT_EQ(level1[0].r, 1.0f);
  auto* jpeg = Load<ImageTexture>("pictures.assets", 3002);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->GetFormat(), kFormatDXT1);
  // JPEG and DXT both lose precision, so red only has to be near 1. Row 5 serves as well as any
  // other.
  EXPECT_GT(jpeg->GetPixel(0, 0, 5).r, 0.9f);
  // Bytes that are no picture stop the build with a clear error.
  folder_.Write("notes.txt", std::vector<uint8_t>{'n', 'o'});
  EXPECT_FALSE(BuildObjectStoreBytesWithPictures(json::parse(R"({"objects": [{"localId": 1, "class": "ImageTexture",
      "picture": {"file": "notes.txt"}}]})"), ContentBuildOverrides{}, pictures, bytes, error));
  EXPECT_NE(std::string(error.View()).find("neither a PNG nor a JPEG"), std::string::npos) << error.CStr();
  // The same PNG was accepted for an ImageTexture above, so it is the class that makes this build
  // fail.
  EXPECT_FALSE(BuildObjectStoreBytesWithPictures(json::parse(R"({"objects": [{"localId": 1, "class": "VolumeTexture",
      "picture": {"file": "stripes.png"}}]})"), ContentBuildOverrides{}, pictures, bytes, error));
}

// The content tool itself: pictures made by other tools that the player can
// load build; a picture the decoder had to patch, or one it refuses, stops
// the build with an error that names the file and says why.
struct ToolPictureCase {
  const char* name;
  // One of the files that the test body writes; all of them are written for every case, and the
  // description names only this one.
  const char* file;
  bool builds;
  // Text that the tool's output must contain. An empty string skips this check and also the check
  // that the output names the file.
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Otherwise a parameter would be printed as raw bytes, pointers included.
void PrintTo(const ToolPictureCase& c, std::ostream* out) { *out << c.name; }

class ContentToolPictures : public StoredTextures, public ::testing::WithParamInterface<ToolPictureCase> {};

// Busy pixels, so that most of a JPEG's bytes are its entropy-coded data.
void Noise(int32_t x, int32_t y, uint8_t p[4]) {
  // The unsigned products wrap, so the same coordinates give the same colour on every run. In a
  // picture of 128 rows the y term stays below 2^23, so red changes with x alone while green and
  // blue change with y too.
  const uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
  p[0] = static_cast<uint8_t>(h >> 24);
  p[1] = static_cast<uint8_t>(h >> 16);
  p[2] = static_cast<uint8_t>(h >> 8);
  p[3] = 255;
}

// The white area spans x 501 to 899 and y 101 to 299. The 12000 x 2 picture has only rows 0 and 1
// and is therefore all black.
void SquareMask(int32_t x, int32_t y, uint8_t p[4]) {
  p[0] = p[1] = p[2] = (x > 500 && x < 900 && y > 100 && y < 300) ? 255 : 0;
  p[3] = 255;
}

TEST_P(ContentToolPictures, BuildsSoundPicturesAndNamesTheFaultOfOthers) {
  const ToolPictureCase& c = GetParam();
  PictureOptions options;
  options.width = 256;
  options.height = 128;
  const std::vector<uint8_t> jpeg = MakeJpeg(options, &Noise);
  folder_.Write("whole.jpg", jpeg);
  // Keeps the first two thirds: the headers survive, and the cut falls in the entropy-coded data
  // that Noise makes large.
  folder_.Write("truncated.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3)));
  std::vector<uint8_t> corrupt = jpeg;
  // A restart marker in the middle of the entropy-coded data of a picture
  // that has no restart interval.
  const uint8_t marker[2] = {0xFF, 0xD3};
  corrupt.insert(corrupt.begin() + static_cast<long>(corrupt.size() / 2), marker, marker + 2);
  folder_.Write("corrupt.jpg", corrupt);
  folder_.Write("mask.png", MakePng(2048, 1024, PNG_COLOR_TYPE_GRAY, 1, false, &SquareMask));
  // Only the width is extreme. At 1 bit a pixel and two rows the picture holds little data, so the
  // refusal has to come from the length of its side.
  folder_.Write("wide.png", MakePng(12000, 2, PNG_COLOR_TYPE_GRAY, 1, false, &SquareMask));
  const std::string folder = folder_.Path().string();
  const std::string description = folder + "/pictures.json";
  const std::string text = std::string(R"({"objects": [{"localId": 3001, "class": "ImageTexture", "fields": {"name": "P"},
      "picture": {"file": ")") + c.file + R"("}}]})";
  folder_.Write("pictures.json", std::vector<uint8_t>(text.begin(), text.end()));
  const std::string output = folder + "/tool-output.txt";
  // The single quotes need a POSIX shell and paths without an apostrophe. Standard error is
  // redirected after standard output, so both end up in the same file.
  const std::string command = std::string(ORRERY_TEST_CONTENT_TOOL) + " build '" + description + "' '" + folder +
                              "/pictures.assets' > '" + output + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream printed(output);
  const std::string message((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
  // Any status other than 0 counts as a failed build, even when the shell could not start the
  // tool; the message checks below tell that apart from a refused picture.
  EXPECT_EQ(status == 0, c.builds) << message;
  if (c.message[0] != '\0') {
    EXPECT_NE(message.find(folder + "/" + c.file), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ContentToolPictures,
    ::testing::Values(ToolPictureCase{"WholeJpeg", "whole.jpg", true, ""},
                      ToolPictureCase{"OneBitMaskPng", "mask.png", true, ""},
                      ToolPictureCase{"TruncatedJpeg", "truncated.jpg", false, "is damaged: Premature end of JPEG file"},
                      ToolPictureCase{"CorruptJpeg", "corrupt.jpg", false, "is damaged: "},
                      ToolPictureCase{"WidePng", "wide.png", false,
                                      "cannot be loaded: the picture is 12000 x 2 pixels: a side is above the limit"}),
    [](const ::testing::TestParamInfo<ToolPictureCase>& info) { return std::string(info.param.name); });

// Made for pictures up to 16 pixels a side: x * 16 then ends at 240 and does not wrap. Blue is
// constant, and alpha falls from 255 to 135 across the width, so the PNG really uses its alpha.
void Gradient(int32_t x, int32_t y, uint8_t p[4]) {
  p[0] = static_cast<uint8_t>(x * 16);
  p[1] = static_cast<uint8_t>(y * 16);
  p[2] = 128;
  p[3] = static_cast<uint8_t>(255 - x * 8);
}

// The orrery-content program itself, on its README's example (a PNG
// compressed to DXT with mip maps) and on 16- and 32-bit word formats,
// written big-endian; the player's manager reads the file back.
TEST_F(StoredTextures, TheContentToolProgramBuildsCompressedPicturesWithMipMapsAndSwappedWords) {
  folder_.Write("surface.png", MakePng(16, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, &Gradient));
  PictureOptions opaque;
  opaque.width = opaque.height = 16;
  folder_.Write("opaque.jpg", MakeJpeg(opaque, &Gradient));
  const std::string description = R"({"objects": [
    {"localId": 3000, "class": "ImageTexture", "fields": {"name": "Surface"},
     "picture": {"file": "surface.png", "compression": "dxt", "mipMaps": true}},
    {"localId": 3001, "class": "ImageTexture", "fields": {"name": "Opaque"},
     "picture": {"file": "opaque.jpg", "compression": "dxt-high", "mipMaps": true}},
    {"localId": 3002, "class": "ImageTexture", "fields": {"name": "Words", "width": 2, "height": 1,
      "imageByteSize": 4, "pixelFormat": 7, "imageCount": 1, "pixelData": "1f00e007"}}]})";
  folder_.Write("textures.json", std::vector<uint8_t>(description.begin(), description.end()));
  const std::string root = folder_.Path().string();
  const std::string command = std::string("'") + ORRERY_CONTENT_TOOL_PROGRAM + "' build '" + root +
                              "/textures.json' '" + root + "/textures.assets' --big-endian > '" + root +
                              "/tool.log' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream logFile(root + "/tool.log");
  const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  // Stops here on failure, since the loads below need the file that the tool writes.
  ASSERT_EQ(status, 0) << log;

  struct Expected {
    int32_t localId;
    TextureFormat format;
    int32_t width, height;
  };
  // The PNG has alpha and becomes DXT5; the JPEG has none and becomes DXT1. Both have five levels,
  // because the longer side sets the count: 16, 8, 4, 2, 1.
  for (const Expected& e : {Expected{3000, kFormatDXT5, 16, 8}, Expected{3001, kFormatDXT1, 16, 16}}) {
    auto* texture = Load<ImageTexture>("textures.assets", e.localId);
    ASSERT_NE(texture, nullptr) << e.localId;
    EXPECT_EQ(texture->GetFormat(), e.format);
    EXPECT_TRUE(texture->HasMipMaps());
    EXPECT_EQ(texture->GetDataWidth(), e.width);
    EXPECT_EQ(texture->GetMipCount(), 5);
    EXPECT_EQ(texture->GetImageByteSize(), ComputeMipChainByteSize(e.width, e.height, e.format));
    // The smallest level holds the picture's mean colour, not nothing.
    ColorRGBA smallest[1];
    // The last level is a single pixel. Blue is 128 everywhere, about 0.50. Red runs from 0 to 240
    // in steps of 16 with a mean of 120, about 0.47. The tolerances leave room for the
    // compression.
    ASSERT_TRUE(texture->GetPixels(0, 0, 1, 1, texture->GetMipCount() - 1, smallest, 0));
    EXPECT_NEAR(smallest[0].b, 0.5f, 0.05f) << e.localId;
    EXPECT_NEAR(smallest[0].r, 0.47f, 0.1f) << e.localId;
  }
  auto* words = Load<ImageTexture>("textures.assets", 3002);
  ASSERT_NE(words, nullptr);
  const uint8_t described[4] = {0x1f, 0x00, 0xe0, 0x07};
  // The file was written big-endian, yet the loaded words equal the described bytes, so the turn
  // made on writing was undone on reading.
  EXPECT_EQ(std::memcmp(words->GetPixelData(), described, 4), 0);
}

TEST_F(StoredTextures, UnreadableTexturesAreReadAgainForAReupload) {
  json description = Description();
  description["objects"][0]["fields"]["keepsPixels"] = false;
  folder_.Write("unreadable.assets", Build(description));
  auto* image = Load<ImageTexture>("unreadable.assets", 3001);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetPixelData(), nullptr);  // dropped after the upload
  image->SetWrapMode(kWrapRepeat);
  // Forgets the upload made while loading, so that what is found below comes from the reupload.
  device->Clear();
  ReuploadAllTextures();
  bool again = false;
  // Byte 4 is the red of the second pixel, 00 in 00ff00ff, so the upload carries the picture read
  // from the file and not a white filling. The id is compared first, so the data of other textures
  // is not touched.
  for (const UploadRecord& u : device->uploads) again |= u.textureId == image->GetTextureId() && u.data[4] == 0;
  EXPECT_TRUE(again);
  EXPECT_EQ(image->GetSamplingSettings().wrapMode, kWrapRepeat);  // the settings survive the new read
}

}  // namespace
}  // namespace orrery::texture_test::stored_texture_tests
