// Test movies made in-process with libtheora's encoder and libvorbisenc:
// pictures of known colours (one solid colour per frame, or a gradient), a
// sine sound track, comments, and hooks that spoil a header packet before it
// is paged. Also the tests' own reference decoding of a movie's Vorbis
// stream with libvorbis, converted to 16-bit the way the player converts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orrery::video_test {

using Bytes = std::vector<uint8_t>;

struct Picture {
  // Planes of the coded size (Y: codedWidth x codedHeight; U, V: half).
  std::vector<uint8_t> y, u, v;
};

struct MovieSpec {
  // Picture stream (frames 0: none).
  int32_t pictureWidth = 64;
  int32_t pictureHeight = 48;
  int32_t pictureX = 0;
  int32_t pictureY = 0;
  int32_t frames = 0;
  int32_t fpsNumerator = 30;
  int32_t fpsDenominator = 1;
  // Fills frame i's planes; the default paints a solid grey coding i.
  std::function<void(int32_t frame, int32_t codedWidth, int32_t codedHeight, Picture& picture)> paint;
  std::vector<std::string> theoraComments;  // "TAG=value"
  // libtheora's quality (0 ... 63) and libvorbisenc's (-0.1 ... 1).
  int32_t pictureQuality = 63;
  float soundQuality = 0.5f;
  // Sound stream (seconds 0: none).
  double seconds = 0.0;
  int32_t rate = 44100;
  int32_t channels = 2;
  double toneHz = 440.0;
  std::vector<std::string> vorbisComments;
  // Change a header packet's bytes before it is paged (index 0 ... 2).
  std::function<void(int32_t index, std::vector<uint8_t>& packet)> spoilTheoraHeader;
  std::function<void(int32_t index, std::vector<uint8_t>& packet)> spoilVorbisHeader;
};

// The grey level (Y) that codes frame i, and the red value the player's
// converter makes of it.
int32_t FrameLuma(int32_t frame);
// The frame whose coded red lies nearest to `red`.
int32_t FrameFromRed(int32_t red);

Bytes MakeMovie(const MovieSpec& spec);

// Where each Ogg page of a file starts (and the end).
std::vector<size_t> PageStarts(const Bytes& file);

// libvorbis's own decoding of the file's Vorbis stream, each sample
// v = x 32767 + 0.5, minus 1 when negative, truncated and clamped.
std::vector<int16_t> ReferencePcm(const Bytes& file, int32_t* channels, int32_t* rate);

// libtheora's own decoding (th_decode) of the file's first picture, turned
// into RGB by the BT.601 video-range formulas in floating point: for each
// picture pixel (x, y), y from the top, three bytes; every pixel takes the
// chroma sample of the 2 x 2 block its frame position (offset + x,
// offset + y) lies in. Empty when the file has no decodable picture.
struct ReferencePicture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
ReferencePicture ReferenceFirstPicture(const Bytes& file);

}  // namespace orrery::video_test
