// Writes the sample content's movie: 3 seconds of a 128 x 64 picture at 10
// frames a second (blue and green bands drifting across, a bright bar
// sweeping down; no reddish pixel, so that the sample's red balls stay the
// only red things in view)
// with a 330 Hz tone, an Ogg Theora and Vorbis file made by libtheora's
// encoder and libvorbisenc. Its length comment gives the player the movie's
// length.
//
//   orrery-sample-movie <output.ogv>
#include <cstdio>
#include <exception>
#include <string>

#include "MovieFixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.ogv>\n", argv[0]);
    return 2;
  }
  using orrery::video_test::MovieSpec;
  using orrery::video_test::Picture;
  MovieSpec spec;
  spec.pictureWidth = 128;
  spec.pictureHeight = 64;
  spec.frames = 30;
  spec.fpsNumerator = 10;
  spec.fpsDenominator = 1;
  spec.paint = [](int32_t frame, int32_t width, int32_t height, Picture& picture) {
    const int32_t bar = (frame * 3) % height;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        picture.y[static_cast<size_t>(y) * width + x] =
            static_cast<uint8_t>(y >= bar && y < bar + 6 ? 235 : 60 + ((x + frame * 4) % 128));
    for (int32_t y = 0; y < height / 2; ++y)
      for (int32_t x = 0; x < width / 2; ++x) {
        const size_t i = static_cast<size_t>(y) * (width / 2) + x;
        picture.u[i] = static_cast<uint8_t>(128 + ((x + frame) % 40) * 9 / 5);
        picture.v[i] = static_cast<uint8_t>(64 + ((y * 3 + frame) % 45) * 64 / 45);
      }
  };
  spec.theoraComments = {"MOVIESECONDS=3"};
  spec.seconds = 3.0;
  spec.rate = 16000;
  spec.pictureQuality = 20;
  spec.soundQuality = 0.0f;
  spec.channels = 1;
  spec.toneHz = 330.0;
  try {
    const orrery::video_test::Bytes movie = orrery::video_test::MakeMovie(spec);
    const std::string path = argv[1];
    const std::string temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return 1;
    const bool written = std::fwrite(movie.data(), 1, movie.size(), file) == movie.size();
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
      std::remove(temporary.c_str());
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
