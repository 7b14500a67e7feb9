// Video textures in stored levels: the content tool writes their fields
// (loop, sound clip, movie bytes, colour space), the level load reads them
// back and opens the movie, a dump shows them and builds the same bytes
// again, and a stored movie that cannot be opened is reported once while
// the rest of the level plays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VideoTestSupport.h"
#include "content/ContentDumper.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/objects/ReportCapture.h"
#include "physics/PhysicsLevelSupport.h"

namespace orrery::video_test::stored_movie_tests {
namespace {

using physics_test::LevelDescription;
using testing::ReportCapture;

std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

class StoredMovies : public VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    // Stored references name objects by their local ids in the level.
    SetFileReferenceHooks(&physics_test::ResolveForTest, nullptr);
  }
  void TearDown() override {
    SetFileReferenceHooks(nullptr, nullptr);
    for (ObjectBase* object : objects_)
      if (object != nullptr) DestroyObjectAndFree(object);
    objects_.clear();
    VideoTest::TearDown();
  }
  std::vector<uint8_t> bytes_;
  std::vector<ObjectBase*> objects_;
};

TEST_F(StoredMovies, TheFieldsRoundTripAndABrokenMovieIsReportedOnceWhileTheOtherPlays) {
  MovieSpec spec;
  spec.frames = 5;
  spec.pictureWidth = 48;
  spec.pictureHeight = 32;
  spec.seconds = 0.5;
  spec.vorbisComments = {"MOVIESECONDS=0.5"};
  const Bytes movie = MakeMovie(spec);
  LevelDescription level;
  const int32_t clip = level.next();
  level.Other({{"localId", clip}, {"class", "SoundAsset"}, {"fields", {{"name", "Film sound"}, {"threeD", 0}}}});
  const int32_t good = level.next();
  level.Other({{"localId", good},
               {"class", "VideoTexture"},
               {"fields",
                {{"name", "Film"},
                 {"loops", 1},
                 {"soundClip", {{"localId", clip}}},
                 {"movieBytes", Hex(movie)},
                 {"colorSpace", 1}}}});
  const int32_t broken = level.next();
  level.Other({{"localId", broken},
               {"class", "VideoTexture"},
               {"fields", {{"name", "Scratched"}, {"loops", 0}, {"movieBytes", "4f67675300020000deadbeef"}}}});
  ReportCapture reports;
  physics_test::LoadLevelObjects(level, false, bytes_, objects_);
  ASSERT_EQ(objects_.size(), 3u);
  auto* film = dynamic_cast<VideoTexture*>(objects_[1]);
  auto* scratched = dynamic_cast<VideoTexture*>(objects_[2]);
  ASSERT_NE(film, nullptr);
  ASSERT_NE(scratched, nullptr);
  EXPECT_EQ(reports.CountContaining("Scratched"), 1u);
  EXPECT_EQ(reports.CountContaining("Film"), 0u);
  EXPECT_TRUE(film->GetLoop());
  EXPECT_EQ(film->GetColorSpace(), 1);
  EXPECT_EQ(film->movieData, movie);
  EXPECT_EQ(film->GetAudioClip(), objects_[0]);
  EXPECT_EQ(film->GetDecoder().GetAudioSource(), objects_[0]);
  EXPECT_TRUE(film->GetDecoder().HasTheora());
  EXPECT_FLOAT_EQ(film->GetDuration(), 0.5f);
  EXPECT_EQ(film->GetBufferWidth(), 49);
  // Playing the broken one again reports nothing more.
  scratched->Play();
  scratched->UpdateFrame();
  EXPECT_EQ(reports.CountContaining("Scratched"), 1u);
  EXPECT_FALSE(scratched->IsPlaying());
  film->Play();
  EXPECT_TRUE(film->IsPlaying());

  // The dump names the fields and builds the same bytes again.
  std::string dump;
  LabeledString error;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes_.data(), bytes_.size(), LabeledString("level"), dump, error)) << error.CStr();
  for (const char* field : {"\"loops\"", "\"soundClip\"", "\"movieBytes\"", "\"colorSpace\""})
    EXPECT_NE(dump.find(field), std::string::npos) << field;
  std::vector<uint8_t> again;
  ContentBuildOverrides overrides;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(dump, overrides, again, error)) << error.CStr();
  EXPECT_EQ(again, bytes_);
}

}  // namespace
}  // namespace orrery::video_test::stored_movie_tests

namespace orrery::video_test::stored_movie_tests {
namespace {

// The content tool takes a movie from a file ("movieFile"): its bytes become
// the stored movie bytes; a missing file, or bytes given twice, is refused
// with an error naming the object.
TEST_F(StoredMovies, AMovieFileBecomesTheStoredMovieBytes) {
  MovieSpec spec;
  spec.frames = 4;
  spec.pictureWidth = 48;
  spec.pictureHeight = 32;
  const Bytes movie = MakeMovie(spec);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("orrery-movie-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "film.ogv").string();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
  }
  LevelDescription level;
  level.Other({{"localId", level.next()}, {"class", "VideoTexture"}, {"fields", {{"name", "From file"}}},
               {"movieFile", path}});
  physics_test::LoadLevelObjects(level, false, bytes_, objects_);
  ASSERT_EQ(objects_.size(), 1u);
  auto* film = dynamic_cast<VideoTexture*>(objects_[0]);
  ASSERT_NE(film, nullptr);
  EXPECT_EQ(film->movieData, movie);
  EXPECT_TRUE(film->GetDecoder().HasTheora());

  struct Refused {
    physics_test::json object;
    const char* error;
  };
  const std::vector<Refused> refused = {
      {{{"localId", 1}, {"class", "VideoTexture"}, {"fields", {{"name", "Gone"}}},
        {"movieFile", (folder / "missing.ogv").string()}},
       "movieFile"},
      {{{"localId", 1}, {"class", "VideoTexture"}, {"fields", {{"name", "Twice"}, {"movieBytes", "00"}}},
        {"movieFile", path}},
       "give either"},
      {{{"localId", 1}, {"class", "VideoTexture"}, {"fields", {{"name", "Number"}}}, {"movieFile", 7}},
       "must name a file"},
  };
  for (const Refused& r : refused) {
    LevelDescription bad;
    bad.Other(r.object);
    std::vector<uint8_t> out;
    LabeledString error;
    EXPECT_FALSE(BuildObjectStoreBytesFromText(bad.Text(), ContentBuildOverrides(), out, error)) << r.error;
    EXPECT_NE(std::string(error.CStr()).find(r.error), std::string::npos) << error.CStr();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orrery::video_test::stored_movie_tests
