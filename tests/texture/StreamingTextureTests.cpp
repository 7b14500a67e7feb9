// Streaming frame textures: buffer and device sizes, the margin refreshed
// before each upload, the passes over all of them, and YUV frames written
// into the buffer, of odd and even sizes, without a byte outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TextureTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "texture/StreamingTexture.h"

namespace orrery::texture_test::streaming_texture_tests {
namespace {

using testing::ReportCapture;

// One region update as the device received it. `data` is a copy, so later writes to the frame
// buffer don't change what a test compares.
struct RegionRecord {
  int32_t textureId, dataSize, x, y, width, height, format;
  std::vector<uint8_t> data;
};

// Adds region updates to what the base class already records, in call order, so `regions.back()`
// is the most recent upload.
class StreamingDevice : public TextureRecordingDevice {
 public:
  void UpdateTexture2DRegion(int32_t id, const void* data, int32_t size, int32_t, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t format, int32_t) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Reads exactly `size` bytes from the caller's pointer, so a size larger than the real buffer
    // would already be a read out of bounds here.
    regions.push_back({id, size, x, y, width, height, format, std::vector<uint8_t>(bytes, bytes + size)});
  }
  std::vector<RegionRecord> regions;
};

// A streaming texture whose frames a test hands over.
class FrameFeed final : public StreamingTexture {
 public:
  FrameFeed() : StreamingTexture(kLabelTextureAssets, ObjectCreationMode::kDefault) {}
  // Only counts the call and produces no picture, so anything found in the buffer was put there by
  // the test or by the base class.
  void UpdateFrame() override { ++updates; }
  int32_t updates = 0;
};

class StreamingTextures : public ::testing::Test {
 protected:
  // The device has to be set before a test calls `InitBuffer`, because that call already uploads a
  // picture and sets the sampler.
  void SetUp() override {
    EnsureContentObjectModel();
    device = new StreamingDevice;
    SetRenderDevice(device);
  }
  // The order matters: the feeds are destroyed while the device is still set and alive, and the
  // device is unset before it is deleted, so no dangling device stays registered.
  void TearDown() override {
    feeds_.clear();
    SetRenderDevice(nullptr);
    delete device;
  }
  // The fixture owns the feed. Each one has its own heap allocation, so a returned reference stays
  // valid when a later call makes the vector grow; several tests hold two at once.
  FrameFeed& Feed(const char* name) {
    feeds_.push_back(std::make_unique<FrameFeed>());
    feeds_.back()->SetName(name);
    return *feeds_.back();
  }
  // Address of a four-byte pixel, in the order alpha, red, green, blue. Rows are spaced by the
  // buffer width, margin included, not by the picture width: in a 6 wide buffer, pixel (5, 3)
  // starts at byte (3 * 6 + 5) * 4 = 92. The cast keeps the product from being computed in 32
  // bits.
  static const uint8_t* Pixel(const StreamingTexture& t, int32_t x, int32_t y) {
    return t.GetFrameBuffer() + (static_cast<int64_t>(y) * t.GetBufferWidth() + x) * 4;
  }

  StreamingDevice* device = nullptr;

 private:
  std::vector<std::unique_ptr<FrameFeed>> feeds_;
};

// A picture size and what must follow from it. Each device side is the next power of two, and the
// buffer side is one larger than the picture only where the device side is larger: 320 gives 512
// and 321, while 256 gives 256 and 256. The UV scale is picture over device, so 320 / 512 = 0.625.
struct SizeCase {
  const char* name;
  int32_t width, height;
  int32_t deviceWidth, deviceHeight, bufferWidth, bufferHeight;
  float uvX, uvY;
};

class StreamingSizes : public StreamingTextures, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(StreamingSizes, FollowThePicture) {
  const SizeCase& c = GetParam();
  FrameFeed& feed = Feed("Movie");
  feed.InitBuffer(c.width, c.height);
  EXPECT_EQ(feed.GetDeviceWidth(), c.deviceWidth);
  EXPECT_EQ(feed.GetDeviceHeight(), c.deviceHeight);
  EXPECT_EQ(feed.GetBufferWidth(), c.bufferWidth);
  EXPECT_EQ(feed.GetBufferHeight(), c.bufferHeight);
  EXPECT_FLOAT_EQ(feed.GetUVScaleX(), c.uvX);
  EXPECT_FLOAT_EQ(feed.GetUVScaleY(), c.uvY);
  // The device gets an opaque black picture of its size, then clamped
  // bilinear sampling without mip maps.
  ASSERT_EQ(device->uploads.size(), 1u);
  const UploadRecord& upload = device->uploads[0];
  EXPECT_EQ(upload.width, c.deviceWidth);
  EXPECT_EQ(upload.height, c.deviceHeight);
  EXPECT_EQ(upload.format, kFormatARGB32);
  EXPECT_EQ(upload.mipCount, 1);
  EXPECT_EQ(upload.flags, 1);
  EXPECT_EQ(upload.data[0], 255);
  // Joining the three colour bytes with OR makes one comparison enough: the result is zero only if
  // red, green and blue all are.
  EXPECT_EQ(upload.data[1] | upload.data[2] | upload.data[3], 0);
  ASSERT_FALSE(device->samplers.empty());
  EXPECT_EQ(device->samplers.back().filter, 1);
  EXPECT_EQ(device->samplers.back().wrap, 1);
  EXPECT_FALSE(device->samplers.back().hasMipMaps);
  // True straight after `InitBuffer`, without a call to `UploadFrame`. The test of the passes
  // relies on this when it expects the flag to be cleared.
  EXPECT_TRUE(feed.WasFrameUploaded());
  // The buffer starts opaque black.
  EXPECT_EQ(Pixel(feed, c.bufferWidth - 1, c.bufferHeight - 1)[0], 255);
}

// The cases mix sides with and without a margin. In OddSides, 17 goes to a device side of 32 with
// an 18 wide buffer, while 3 goes to 4 and its margin row fills the device height exactly.
INSTANTIATE_TEST_SUITE_P(Cases, StreamingSizes,
                         ::testing::Values(SizeCase{"Video", 320, 240, 512, 256, 321, 241, 0.625f, 0.9375f},
                                           SizeCase{"PowerOfTwo", 256, 256, 256, 256, 256, 256, 1.0f, 1.0f},
                                           SizeCase{"OnePixel", 1, 1, 1, 1, 1, 1, 1.0f, 1.0f},
                                           SizeCase{"OddSides", 17, 3, 32, 4, 18, 4, 17 / 32.0f, 0.75f}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST_F(StreamingTextures, PictureSizesOutsideTheLimitsLeaveNoBuffer) {
  FrameFeed& feed = Feed("Broken camera");
  ReportCapture reports;
  // Zero, negative, and one above the largest side allowed. Each pair has only one side out of
  // range, so either side alone must be enough to refuse the size.
  for (auto [width, height] : {std::pair{0, 240}, std::pair{320, -1}, std::pair{kMaxStreamingSide + 1, 8}}) {
    feed.InitBuffer(width, height);
    EXPECT_EQ(feed.GetFrameBuffer(), nullptr);
  }
  // One report for each refused size, found by the quoted texture name.
  EXPECT_EQ(reports.CountContaining("'Broken camera'"), 3u);
  // Uploading without a buffer must send nothing to the device.
  feed.UploadFrame();
  EXPECT_TRUE(device->regions.empty());
}

TEST_F(StreamingTextures, UploadingRepeatsTheLastRowAndColumnIntoTheMargin) {
  FrameFeed& feed = Feed("Feed");
  feed.InitBuffer(5, 3);  // device 8 x 4, buffer 6 x 4
  uint8_t* buffer = feed.GetFrameBuffer();
  // Only the red byte is written, with the row in the tens and the column in the units, so a
  // copied value shows where it came from: row 2 holds 20 to 24.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) buffer[(y * 6 + x) * 4 + 1] = static_cast<uint8_t>(10 * y + x);
  feed.UploadFrame();
  // Column 5 is the margin and repeats column 4, giving 4, 14 and 24. The margin row below repeats
  // row 2, and the corner takes the last picture pixel, 24.
  for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(Pixel(feed, 5, y)[1], 10 * y + 4);
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Pixel(feed, x, 3)[1], 20 + x);
  EXPECT_EQ(Pixel(feed, 5, 3)[1], 24);
  ASSERT_EQ(device->regions.size(), 1u);
  const RegionRecord& region = device->regions[0];
  EXPECT_EQ(region.textureId, feed.GetTextureId());
  EXPECT_EQ(region.width, 6);
  EXPECT_EQ(region.height, 4);
  EXPECT_EQ(region.dataSize, 6 * 4 * 4);
  // Checked in the recorded copy rather than in the buffer: the margin must be filled before the
  // device is called, or the old value would have been sent.
  EXPECT_EQ(region.data[(3 * 6 + 5) * 4 + 1], 24);
}

TEST_F(StreamingTextures, ThePassesReachEveryTextureAndOnlyPlayingOnesUpdate) {
  FrameFeed& playing = Feed("Playing");
  FrameFeed& still = Feed("Still");
  playing.InitBuffer(4, 4);
  still.InitBuffer(4, 4);
  playing.Play();
  // A lower bound, because the count is not limited to this fixture and other streaming textures
  // may be alive.
  EXPECT_GE(CountStreamingTextures(), 2);
  UpdateAllStreamingTextures();
  EXPECT_EQ(playing.updates, 1);
  EXPECT_EQ(still.updates, 0);
  // `InitBuffer` left this flag set, so false here means that the pass itself cleared it.
  EXPECT_FALSE(still.WasFrameUploaded()) << "cleared even when not playing";
  PauseAllStreamingTextures();
  EXPECT_FALSE(playing.IsPlaying());
  // The second pass must leave the count at 1, which shows that pausing really takes the texture
  // out of the updates.
  UpdateAllStreamingTextures();
  EXPECT_EQ(playing.updates, 1);
}

TEST_F(StreamingTextures, StoppingAllMakesTheDeviceTexturesAgainWithTheirPictures) {
  FrameFeed& feed = Feed("Stopped");
  feed.InitBuffer(3, 2);
  feed.GetFrameBuffer()[1] = 99;
  feed.Play();
  // Drops the upload made by `InitBuffer`, so the single one counted below comes from stopping.
  device->uploads.clear();
  StopAllStreamingTextures();
  EXPECT_FALSE(feed.IsPlaying());
  EXPECT_EQ(device->uploads.size(), 1u);
  ASSERT_FALSE(device->regions.empty());
  // A device texture made again does not have the frame yet, so the buffer has to be sent after
  // it. The marked red byte proves that the kept picture was sent and not a black one.
  EXPECT_EQ(device->regions.back().data[1], 99);
  EXPECT_EQ(feed.GetFrameBuffer()[1], 99);
}

TEST_F(StreamingTextures, ThePictureIsCopiedOut) {
  FrameFeed& feed = Feed("Copied");
  feed.InitBuffer(3, 2);
  // The buffer is 4 wide for a picture 3 wide, so this byte is at (1 * 4 + 2) * 4 + 2 = 26 but
  // belongs at 22 in the copy. Copying the buffer in one piece would put it in the wrong place.
  feed.GetFrameBuffer()[(1 * feed.GetBufferWidth() + 2) * 4 + 2] = 77;
  ImageBuffer copy;
  ASSERT_TRUE(copy.Allocate(3, 2, kFormatARGB32));
  ASSERT_TRUE(feed.GetImageReference(copy));
  EXPECT_EQ(copy.pixels[(1 * 3 + 2) * 4 + 2], 77);
  // A feed that never had `InitBuffer` called has no picture to give, and says so by returning
  // false.
  FrameFeed& empty = Feed("Empty");
  EXPECT_FALSE(empty.GetImageReference(copy));
}

// --- YUV frames ---

// Planes exactly as large as the frame says (so that a sanitizer sees any
// read outside them), luma from a function of the plane position.
struct Planes {
  std::vector<uint8_t> y, u, v;
  // Points into the three vectors above, so it is valid only while they live and are not resized.
  // A copy of `Planes` would still point at the original's data.
  YuvFrame frame;

  // `extraRows` adds plane rows below the picture without making the picture taller. The default
  // chroma of 128 is neutral, so the converted pixels are grey.
  template <class Luma>
  Planes(int32_t width, int32_t height, int32_t extraRows, Luma luma, uint8_t u0 = 128, uint8_t v0 = 128) {
    const int32_t rows = height + extraRows;
    // Chroma has half the resolution, rounded up so that an odd last column or row still has a
    // sample: a width of 5 needs 3.
    const int32_t chromaWidth = (width + 1) / 2;
    const int32_t chromaRows = (rows + 1) / 2;
    y.resize(static_cast<size_t>(width) * rows);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < width; ++c) y[static_cast<size_t>(r) * width + c] = luma(c, r);
    u.assign(static_cast<size_t>(chromaWidth) * chromaRows, u0);
    v.assign(static_cast<size_t>(chromaWidth) * chromaRows, v0);
    // Filled by position: plane pointers, picture size, luma and chroma strides, picture offset,
    // then the sizes of the luma and chroma planes. The strides equal the plane widths, so there
    // is no padding to hide a read past a row.
    frame = YuvFrame{y.data(), u.data(), v.data(), width, height, width, chromaWidth, 0, 0, 1,
                     width, rows, chromaWidth, chromaRows};
  }
};

TEST(YuvTables, LumaAndChromaFollowTheStudioRange) {
  const YuvTables& t = GetYuvTables();
  EXPECT_EQ(t.luma[16], 0);
  EXPECT_EQ(t.luma[235], 254);
  // The table is not limited to a byte. Entries can pass 255, so a conversion must clamp after
  // adding chroma, not before.
  EXPECT_EQ(t.luma[236], 256);
  EXPECT_EQ(t.redFromV[128], 0);
  // Works out to -52224 / 256 = -204, the strongest reduction of red.
  EXPECT_EQ(t.redFromV[0], (409 * -128 + 128) >> 8);
  EXPECT_EQ(t.clamp[0], 0);
  // The clamp table is shifted by 384 so that negative sums can index it: entry 0 stands for -384,
  // entry 484 for 100 and entry 1023 for 639.
  EXPECT_EQ(t.clamp[384 + 100], 100);
  EXPECT_EQ(t.clamp[1023], 255);
}

TEST_F(StreamingTextures, StudioBlackAndWhiteConvertAndAlphaIsLeft) {
  FrameFeed& feed = Feed("Grey ramp");
  feed.InitBuffer(4, 2);
  // `InitBuffer` sets alpha to 255, so a different value is needed to tell alpha left alone from
  // alpha written as opaque.
  for (int32_t i = 0; i < feed.GetBufferWidth() * 2; ++i) feed.GetFrameBuffer()[i * 4] = 77;
  Planes planes(4, 2, 0, [](int32_t c, int32_t) { return c == 0 ? 16 : c == 1 ? 235 : 236; });
  ASSERT_TRUE(ConvertYuvFrame(feed, planes.frame));
  for (int32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(Pixel(feed, 0, y)[1], 0);
    EXPECT_EQ(Pixel(feed, 0, y)[3], 0);
    EXPECT_EQ(Pixel(feed, 1, y)[2], 254);
    // Luma 236 gives 256 in the table and must come out as 255, not wrap round to 0.
    EXPECT_EQ(Pixel(feed, 2, y)[1], 255);
    EXPECT_EQ(Pixel(feed, 3, y)[3], 255);
    EXPECT_EQ(Pixel(feed, 0, y)[0], 77) << "alpha untouched";
  }
}

TEST_F(StreamingTextures, AnOddHeightPutsItsExtraRowIntoTheSpareRow) {
  FrameFeed& feed = Feed("Tall");
  feed.InitBuffer(320, 241);
  // Luma rows 16 + r, so each row is recognisable; one row beyond the
  // picture in the plane.
  Planes planes(320, 241, 1, [](int32_t, int32_t r) { return 16 + (r % 200); });
  ASSERT_TRUE(ConvertYuvFrame(feed, planes.frame));
  const YuvTables& t = GetYuvTables();
  // Picture rows run downwards and buffer rows upwards, so picture row r lands in buffer row
  // height - 1 - r, here 240 - r.
  EXPECT_EQ(Pixel(feed, 7, 240)[1], t.luma[16]) << "picture row 0 goes to the top buffer row";
  // Row 240 has luma 16 + 240 % 200 = 56. The plane's extra row, 241, has 57, so the two can't be
  // mistaken for each other.
  EXPECT_EQ(Pixel(feed, 7, 0)[1], t.luma[16 + 40]) << "picture row 240 to buffer row 0";
  EXPECT_EQ(feed.GetSpareRow()[7 * 4 + 1], t.luma[16 + 41]) << "the plane's extra row";
}

// The same odd height, but the plane ends with the picture. The last row has no partner below it,
// so it must be converted alone and the spare row must keep its zero.
TEST_F(StreamingTextures, AnOddHeightWithoutAnExtraPlaneRowLeavesTheSpareRow) {
  FrameFeed& feed = Feed("Tight");
  feed.InitBuffer(6, 3);
  Planes planes(6, 3, 0, [](int32_t, int32_t) { return 235; });
  ASSERT_TRUE(ConvertYuvFrame(feed, planes.frame));
  EXPECT_EQ(feed.GetSpareRow()[1], 0) << "nothing read beyond the plane";
  EXPECT_EQ(Pixel(feed, 0, 0)[1], 254);
}

struct FrameSizeCase {
  const char* name;
  int32_t width, height;
};

class YuvFrameSizes : public StreamingTextures, public ::testing::WithParamInterface<FrameSizeCase> {};

// Every picture pixel gets its own luma (column and row coded), nothing
// lands in the margin column, and nothing outside the buffer: for a picture
// one pixel wide the pair's second column would be the next row's first.
TEST_P(YuvFrameSizes, FillThePictureAndNothingElse) {
  const FrameSizeCase& c = GetParam();
  FrameFeed& feed = Feed("Sized");
  feed.InitBuffer(c.width, c.height);
  const int32_t marginMark = 33;
  // Marks the green byte of every margin column. Where the width is a power of two there is no
  // margin and the inner loop does nothing. The cast only removes the `const` that `Pixel` adds;
  // the buffer itself is writable.
  for (int32_t y = 0; y < feed.GetBufferHeight(); ++y)
    for (int32_t x = c.width; x < feed.GetBufferWidth(); ++x) const_cast<uint8_t*>(Pixel(feed, x, y))[2] = marginMark;
  // Values stay between 16 and 215, and neighbours differ by 7 along a row and 13 down a column,
  // so a pixel shifted by one place doesn't match.
  auto luma = [](int32_t column, int32_t row) { return 16 + (column * 7 + row * 13) % 200; };
  Planes planes(c.width, c.height, 0, luma);
  ASSERT_TRUE(ConvertYuvFrame(feed, planes.frame));
  const YuvTables& t = GetYuvTables();
  for (int32_t r = 0; r < c.height; ++r) {
    for (int32_t column = 0; column < c.width; ++column) {
      ASSERT_EQ(Pixel(feed, column, c.height - 1 - r)[1], t.luma[luma(column, r)]) << column << ", " << r;
    }
    for (int32_t x = c.width; x < feed.GetBufferWidth(); ++x) EXPECT_EQ(Pixel(feed, x, r)[2], marginMark);
  }
  // Has to come after the margin checks, because uploading overwrites the marks with the last
  // picture column.
  feed.UploadFrame();
  ASSERT_FALSE(device->regions.empty());
  EXPECT_EQ(device->regions.back().dataSize, feed.GetBufferWidth() * feed.GetBufferHeight() * 4);
}

// Widths 1, 16 and 256 have no margin column, so a write past the row end would hit the next row.
// Widths 3, 5, 17 and 257 end in half a chroma block and do have one.
INSTANTIATE_TEST_SUITE_P(Cases, YuvFrameSizes,
                         ::testing::Values(FrameSizeCase{"OneByOne", 1, 1}, FrameSizeCase{"OneWide", 1, 6},
                                           FrameSizeCase{"Even", 16, 8}, FrameSizeCase{"OddWidth", 17, 8},
                                           FrameSizeCase{"OddBoth", 5, 7}, FrameSizeCase{"ThreeByTwo", 3, 2},
                                           FrameSizeCase{"PowerOfTwoPlusOne", 257, 9},
                                           FrameSizeCase{"PowerOfTwo", 256, 4}),
                         [](const ::testing::TestParamInfo<FrameSizeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(StreamingTextures, ChromaIsSharedByTwoByTwoBlocksAndFollowsTheOffsets) {
  FrameFeed& feed = Feed("Coloured");
  feed.InitBuffer(4, 2);
  // Planes 8 x 4 with the picture at (2, 2): U and V differ per chroma
  // column, so the wrong block would show.
  std::vector<uint8_t> y(8 * 4, 128), u(4 * 2, 128), v(4 * 2, 128);
  v[1 * 4 + 1] = 200;  // chroma row 1, column 1: the picture's first block
  // Chroma column 2 covers plane columns 4 and 5, which are picture columns 2 and 3. The remaining
  // samples stay at 128 and would leave red equal to the luma, so reading them by mistake shows
  // too.
  v[1 * 4 + 2] = 60;
  const YuvFrame frame{y.data(), u.data(), v.data(), 4, 2, 8, 4, 2, 2, 1, 8, 4, 4, 2};
  ASSERT_TRUE(ConvertYuvFrame(feed, frame));
  const YuvTables& t = GetYuvTables();
  const int32_t luma = t.luma[128];
  EXPECT_EQ(Pixel(feed, 0, 0)[1], std::clamp(luma + t.redFromV[200], 0, 255));
  EXPECT_EQ(Pixel(feed, 1, 1)[1], std::clamp(luma + t.redFromV[200], 0, 255));
  EXPECT_EQ(Pixel(feed, 2, 0)[1], std::clamp(luma + t.redFromV[60], 0, 255));
  EXPECT_EQ(Pixel(feed, 3, 1)[1], std::clamp(luma + t.redFromV[60], 0, 255));
}

// Odd and even offsets and sizes: every pixel, the spare row included,
// takes the chroma of the 2 x 2 block its frame position lies in. Planes
// exactly as large as the frame needs, U and V different in every block.
struct OffsetCase {
  const char* name;
  int32_t width, height, x, y;
};

class YuvFrameOffsets : public StreamingTextures, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(YuvFrameOffsets, EveryPixelTakesTheChromaOfItsOwnBlock) {
  const OffsetCase& c = GetParam();
  FrameFeed& feed = Feed("Offset");
  feed.InitBuffer(c.width, c.height);
  // One plane row beyond the picture, so that an odd height fills the
  // spare row.
  const int32_t planeWidth = c.x + c.width, planeRows = c.y + c.height + 1;
  const int32_t chromaWidth = (planeWidth + 1) / 2, chromaRows = (planeRows + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(planeWidth) * planeRows), u(static_cast<size_t>(chromaWidth) * chromaRows),
      v(u.size());
  for (int32_t r = 0; r < planeRows; ++r)
    for (int32_t k = 0; k < planeWidth; ++k) y[static_cast<size_t>(r) * planeWidth + k] = 40 + (k * 3 + r * 5) % 150;
  for (int32_t r = 0; r < chromaRows; ++r) {
    for (int32_t k = 0; k < chromaWidth; ++k) {
      u[static_cast<size_t>(r) * chromaWidth + k] = 30 + (k * 53 + r * 29) % 190;
      v[static_cast<size_t>(r) * chromaWidth + k] = 30 + (k * 31 + r * 67) % 190;
    }
  }
  const YuvFrame frame{y.data(), u.data(),  v.data(),   c.width,    c.height,    planeWidth, chromaWidth,
                       c.x,      c.y,       1,          planeWidth, planeRows,   chromaWidth, chromaRows};
  ASSERT_TRUE(ConvertYuvFrame(feed, frame));
  const YuvTables& t = GetYuvTables();
  // The picture's rows and, for an odd height, the one below it.
  const int32_t rows = c.height + (c.height % 2);
  for (int32_t r = 0; r < rows; ++r) {
    // The row below the picture has no place in the flipped buffer, where its index would be -1,
    // so it is looked up in the spare row.
    const uint8_t* row = r < c.height ? Pixel(feed, 0, c.height - 1 - r) : feed.GetSpareRow();
    for (int32_t k = 0; k < c.width; ++k) {
      const int32_t fx = c.x + k, fy = c.y + r;
      const int32_t luma = t.luma[y[static_cast<size_t>(fy) * planeWidth + fx]];
      // Blocks are counted from the plane's corner, not the picture's. With an x offset of 1,
      // picture column 0 is plane column 1 in block 0, and picture column 1 is already in block 1.
      const size_t block = static_cast<size_t>(fy / 2) * chromaWidth + fx / 2;
      const int32_t red = std::clamp(luma + t.redFromV[v[block]], 0, 255);
      const int32_t green = std::clamp(luma - t.greenFromU[u[block]] - t.greenFromV[v[block]], 0, 255);
      const int32_t blue = std::clamp(luma + t.blueFromU[u[block]], 0, 255);
      const uint8_t* pixel = row + k * 4;
      ASSERT_EQ(pixel[1], red) << "picture pixel " << k << ", " << r;
      ASSERT_EQ(pixel[2], green) << "picture pixel " << k << ", " << r;
      ASSERT_EQ(pixel[3], blue) << "picture pixel " << k << ", " << r;
    }
  }
}

// Odd offsets make the picture start in the middle of a block, so pairs of picture pixels no
// longer share chroma. In OneByOneAtOddOffsets the pixel is in chroma row 0 and the spare row's
// pixel in chroma row 1.
INSTANTIATE_TEST_SUITE_P(Cases, YuvFrameOffsets,
                         ::testing::Values(OffsetCase{"EvenAtTheCorner", 6, 4, 0, 0},
                                           OffsetCase{"OddX", 7, 4, 1, 0}, OffsetCase{"OddY", 6, 5, 0, 3},
                                           OffsetCase{"OddBoth", 17, 9, 1, 1},
                                           OffsetCase{"OddBothLarger", 21, 13, 5, 3},
                                           OffsetCase{"OneByOneAtOddOffsets", 1, 1, 3, 1},
                                           OffsetCase{"EvenSizeAtOddOffsets", 8, 6, 3, 5}),
                         [](const ::testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

// Plane sizes here are what the frame claims. The memory behind them stays 64 x 64 and 32 x 32 in
// every case, so the refusal has to come from the numbers.
struct BadFrameCase {
  const char* name;
  int32_t pictureWidth, pictureHeight, yPlaneWidth, yPlaneHeight, uvPlaneWidth, uvPlaneHeight, pictureX;
};

class BadYuvFrames : public StreamingTextures, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadYuvFrames, AreReportedOnceAndWriteNothing) {
  const BadFrameCase& c = GetParam();
  FrameFeed& feed = Feed("Stream");
  feed.InitBuffer(8, 8);
  // Luma 235 would convert to 254, so even one written pixel would stand out against the black
  // start value checked at the end.
  std::vector<uint8_t> y(64 * 64, 235), u(32 * 32, 128), v(32 * 32, 128);
  const YuvFrame frame{y.data(),        u.data(),        v.data(), c.pictureWidth,  c.pictureHeight, 64, 32,
                       c.pictureX,      0,               1,        c.yPlaneWidth,   c.yPlaneHeight,  c.uvPlaneWidth,
                       c.uvPlaneHeight};
  ReportCapture reports;
  EXPECT_FALSE(ConvertYuvFrame(feed, frame));
  EXPECT_EQ(reports.CountContaining("'Stream'"), 1u);
  EXPECT_EQ(Pixel(feed, 0, 0)[1], 0) << "nothing written";
}

// Each case departs from a valid 8 x 8 frame in one value. OffsetPastThePlane needs columns up to
// 60 + 8 = 68 of 64, and ChromaPlaneTooNarrow has 3 samples where 8 pixels need 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadYuvFrames,
    ::testing::Values(BadFrameCase{"PictureWiderThanTheTexture", 9, 8, 64, 64, 32, 32, 0},
                      BadFrameCase{"PictureTallerThanTheTexture", 8, 9, 64, 64, 32, 32, 0},
                      BadFrameCase{"LumaPlaneTooNarrow", 8, 8, 7, 64, 32, 32, 0},
                      BadFrameCase{"LumaPlaneTooShort", 8, 8, 64, 7, 32, 32, 0},
                      BadFrameCase{"ChromaPlaneTooNarrow", 8, 8, 64, 64, 3, 32, 0},
                      BadFrameCase{"ChromaPlaneTooShort", 8, 8, 64, 64, 32, 3, 0},
                      BadFrameCase{"OffsetPastThePlane", 8, 8, 64, 64, 32, 32, 60},
                      BadFrameCase{"NegativeOffset", 8, 8, 64, 64, 32, 32, -2},
                      BadFrameCase{"PlaneWiderThanItsStride", 8, 8, 65, 64, 32, 32, 0},
                      BadFrameCase{"NegativeWidth", -8, 8, 64, 64, 32, 32, 0}),
    [](const ::testing::TestParamInfo<BadFrameCase>& info) { return std::string(info.param.name); });

// Unlike the bad frames above, a missing plane or an empty picture returns false without any
// report.
TEST_F(StreamingTextures, AFrameWithoutChromaOrRowsIsIgnoredQuietly) {
  FrameFeed& feed = Feed("Quiet");
  feed.InitBuffer(4, 4);
  Planes planes(4, 4, 0, [](int32_t, int32_t) { return 235; });
  YuvFrame frame = planes.frame;
  frame.uPlane = nullptr;
  ReportCapture reports;
  EXPECT_FALSE(ConvertYuvFrame(feed, frame));
  // Restores the valid frame first, so the second call is refused for its height alone and not for
  // the missing plane.
  frame = planes.frame;
  frame.pictureHeight = 0;
  EXPECT_FALSE(ConvertYuvFrame(feed, frame));
  EXPECT_EQ(reports.Count(), 0u);
}

}  // namespace
}  // namespace orrery::texture_test::streaming_texture_tests
