// Writes the seed corpus of the video_movie fuzz target: small movies made
// with libtheora's encoder and libvorbisenc (the video tests' fixtures):
// pictures alone, sound alone, both, odd picture sizes and offsets, mono
// and surround sound. Each file starts with the target's mode byte.
//
// Usage: video_movie_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "MovieFixtures.h"

using namespace orrery::video_test;

namespace {

bool Write(const std::string& path, uint8_t mode, const Bytes& movie) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(&mode, 1, 1, file) == 1 && std::fwrite(movie.data(), 1, movie.size(), file) == movie.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  bool ok = true;
  MovieSpec pictures;
  pictures.frames = 6;
  pictures.pictureWidth = 32;
  pictures.pictureHeight = 16;
  ok &= Write(folder + "pictures.ogv", 0, MakeMovie(pictures));
  MovieSpec both = pictures;
  both.seconds = 0.3;
  both.rate = 8000;
  both.channels = 2;
  both.vorbisComments = {"MOVIESECONDS=0.3"};
  ok &= Write(folder + "both.ogv", 3, MakeMovie(both));
  MovieSpec sound;
  sound.seconds = 0.4;
  sound.rate = 11025;
  sound.channels = 1;
  ok &= Write(folder + "sound.ogg", 5, MakeMovie(sound));
  MovieSpec odd;
  odd.frames = 4;
  odd.pictureWidth = 21;
  odd.pictureHeight = 13;
  odd.pictureX = 3;
  odd.pictureY = 2;
  odd.theoraComments = {"MOVIESECONDS=0.13"};
  ok &= Write(folder + "odd.ogv", 8, MakeMovie(odd));
  MovieSpec surround;
  surround.seconds = 0.2;
  surround.rate = 8000;
  surround.channels = 6;
  ok &= Write(folder + "surround.ogg", 2, MakeMovie(surround));
  return ok ? 0 : 1;
}
