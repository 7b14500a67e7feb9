// A stream's refill path against libsndfile reading the same file in the
// same pieces, in this binary. The file (60 seconds at 44,100 Hz, 16-bit
// stereo) is written to a temporary folder by the codec tests' writer at
// start.
//   - Sndfile/pcm16: the peer, sf_open and sf_readf_short of one refill
//     (17,640 frames, 400 ms) at a time into a ring of two refills.
//   - Stream/pcm16: the engine's entry makes the file a stream (its first
//     fill included), then StreamSound::Fill decodes one refill at a time
//     into the stream's own ring, as the streaming thread does, until the
//     stream has delivered its end; x_reference is the ratio to the peer's
//     median.
// Every case also reports the load average. Run with
// --benchmark_repetitions=5 (or more).
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "PeerMedian.h"
#include "SoundFileFixtures.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/sound/StreamSound.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {
namespace {

constexpr uint32_t kFrames = 44100 * 60;
constexpr uint32_t kChunk = 44100 * kStreamDefaultDecodeMs / 1000;

using bench::LoadAverage;

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto dir = std::filesystem::temp_directory_path() / ("orrery_audio_streams_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    fixtures::WaveRecipe recipe;
    recipe.data = fixtures::PcmFrames(kFrames, 2, 16, false);
    const fixtures::Bytes bytes = fixtures::WriteWave(recipe);
    std::ofstream out(dir / "pcm16.wav", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir;
  }();
  return folder;
}

bench::PeerFigures& Peer() {
  static bench::PeerFigures peer;
  return peer;
}

double Milliseconds(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return state.iterations() > 0 ? ms / static_cast<double>(state.iterations()) : 0.0;
}

void BM_Sndfile(benchmark::State& state) {
  const std::string path = (Folder() / "pcm16.wav").string();
  std::vector<int16_t> ring(static_cast<size_t>(kChunk) * 2 * 2);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
      state.SkipWithError("libsndfile cannot open the file");
      return;
    }
    size_t half = 0;
    while (sf_readf_short(file, ring.data() + half * kChunk * 2, kChunk) > 0) half ^= 1;
    sf_close(file);
    benchmark::DoNotOptimize(ring.data());
  }
  const double ms = Milliseconds(state, start);
  Peer().Add(ms, state.iterations());
  state.counters["ms_per_file"] = ms;
  state.counters["load_average"] = LoadAverage();
}

void BM_Stream(benchmark::State& state) {
  const std::string path = (Folder() / "pcm16.wav").string();
  AudioSystem* system = nullptr;
  AudioSystemCreate(&system);
  system->SetOutput(kOutputTypeSilent);
  if (AudioSystemInit(system, 4, kAudioInitStreamsInUpdate, nullptr) != kAudioOk) {
    state.SkipWithError("no system");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    AudioSound* sound = nullptr;
    if (AudioSystemCreateSound(system, path.c_str(), kModeCreateStream, nullptr, &sound) != kAudioOk ||
        sound->stream == nullptr) {
      state.SkipWithError("the engine cannot stream the file");
      break;
    }
    StreamSound* stream = sound->stream;
    uint32_t offset = 0;
    while ((sound->stateFlags & kSoundStreamFinished) == 0) {
      uint32_t produced = 0;
      const AudioResult result = stream->Fill(offset, stream->chunk, &produced, false);
      if (result != kAudioOk && result != kAudioEndOfFile) break;
      offset = (offset + stream->chunk) % stream->ringLength;
    }
    benchmark::DoNotOptimize(stream->RingData());
    AudioSoundRelease(sound);
  }
  const double ms = Milliseconds(state, start);
  AudioSystemRelease(system);
  state.counters["ms_per_file"] = ms;
  state.counters["x_reference"] = Peer().RatioOf(ms);
  state.counters["load_average"] = LoadAverage();
}

BENCHMARK(BM_Sndfile)->Name("Sndfile/pcm16")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream)->Name("Stream/pcm16")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

int main(int argc, char** argv) {
  const int status = orrery::bench::RunInterleaved(argc, argv);
  std::error_code ignored;
  std::filesystem::remove_all(orrery::Folder(), ignored);
  return status;
}
