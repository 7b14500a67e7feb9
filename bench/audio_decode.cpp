// Reading whole WAV files into memory through the engine's codec against
// libsndfile reading the same files, in this binary. The files (60 seconds
// at 44,100 Hz: 16-bit stereo, 24-bit stereo, IMA ADPCM stereo with
// 2048-byte blocks) are written to a temporary folder by the codec tests'
// writer at start.
//   - Sndfile/<file>: the peer, sf_open and sf_read_short (16-bit, IMA ADPCM)
//     or sf_read_raw (24-bit: the packed samples as the file holds them,
//     which is what the codec hands out for them too) in 64 KB pieces.
//   - Codec/<file>: a disk AudioFile (64 KB blocks), the codec chosen by the
//     probe, AudioCodec::Read in 64 KB pieces; x_reference is the ratio to
//     the peer's median (goal: at most 1.2 for PCM, 1.5 for IMA ADPCM).
// The compressed codecs decode a 60-second 44,100 Hz stereo Ogg Vorbis file
// (oggenc -q 4) and MP3 file (lame -b 192) made at start with Debian's
// encoders:
//   - Library/<file>: the peer, libvorbisfile's ov_fopen and ov_read, or
//     libmpg123's mpg123_open and mpg123_read (every frame, no gapless
//     trimming), into memory in 64 KB pieces.
//   - Codec/<file>: a disk AudioFile (64 KB blocks), the codec chosen by the
//     probe (Ogg Vorbis and MPEG audio registered), AudioCodec::Read in
//     pieces of a stream's decode block (the read a stream's refill makes);
//     goal: at most 1.1.
// Every case also reports the load average. Run with
// --benchmark_repetitions=5 (or more).
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "CompressedFixtures.h"
#include "SoundFileFixtures.h"
#include "audio/engine/codec/CodecProbe.h"
#include "audio/engine/codec/ImaAdpcm.h"
#include "audio/engine/codec/MpegCodec.h"
#include "audio/engine/codec/VorbisCodec.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/codec/RiffWaveCodec.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/plugin/PluginRegistry.h"

namespace orrery {
namespace {

constexpr uint32_t kFrames = 44100 * 60;
constexpr uint32_t kPiece = 64 * 1024;

struct BenchFile {
  const char* name;
  bool rawPeer;  // the peer reads the sample bytes as they are (the codec's 24-bit output)
};
const BenchFile kFiles[] = {{"pcm16", false}, {"pcm24", true}, {"ima_adpcm", false}};

using bench::LoadAverage;

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto dir = std::filesystem::temp_directory_path() / ("orrery_audio_decode_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const fixtures::Bytes& bytes) {
      std::ofstream out(dir / (std::string(name) + ".wav"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    fixtures::WaveRecipe recipe;
    recipe.data = fixtures::PcmFrames(kFrames, 2, 16, false);
    write("pcm16", fixtures::WriteWave(recipe));
    recipe.bits = 24;
    recipe.data = fixtures::PcmFrames(kFrames, 2, 24, false);
    write("pcm24", fixtures::WriteWave(recipe));
    fixtures::WaveRecipe ima;
    ima.tag = 0x11;
    ima.bits = 4;
    ima.blockAlign = 2048;
    ima.samplesPerBlock = static_cast<uint16_t>(ImaSamplesPerBlock(2048, 2));
    ima.data = fixtures::ImaBlocks(kFrames / ima.samplesPerBlock + 1, 2, 2048);
    write("ima_adpcm", fixtures::WriteWave(ima));
    // The compressed files: a sine pair with the ramp, so that the encoders
    // have something to spend bits on.
    fixtures::WaveRecipe music;
    music.data = fixtures::PcmFrames(kFrames, 2, 16, false);
    const fixtures::Bytes wav = fixtures::WriteWave(music);
    fixtures::Bytes ogg = fixtures::MakeOgg(dir, "vorbis_source", wav, "-q 4");
    fixtures::WriteFileBytes(dir / "vorbis.ogg", ogg);
    fixtures::Bytes mp3 = fixtures::MakeMp3(dir, "mp3_source", wav, "-b 192");
    fixtures::WriteFileBytes(dir / "mp3.mp3", mp3);
    return dir;
  }();
  return folder;
}

std::map<std::string, bench::PeerFigures>& Peers() {
  static std::map<std::string, bench::PeerFigures> peers;
  return peers;
}

double Milliseconds(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return state.iterations() > 0 ? ms / static_cast<double>(state.iterations()) : 0.0;
}

void BM_Sndfile(benchmark::State& state, BenchFile f) {
  const std::string path = (Folder() / (std::string(f.name) + ".wav")).string();
  std::vector<uint8_t> memory;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
      state.SkipWithError("libsndfile cannot open the file");
      return;
    }
    // Raw reads count bytes; a piece is whole frames (3 bytes a sample).
    const size_t item = f.rawPeer ? 1 : sizeof(int16_t);
    const size_t frameBytes = f.rawPeer ? 3u * static_cast<size_t>(info.channels) : item;
    memory.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels) * (f.rawPeer ? 3 : item));
    size_t at = 0;
    const sf_count_t pieceItems = static_cast<sf_count_t>(kPiece / frameBytes * frameBytes / item);
    for (;;) {
      sf_count_t got = f.rawPeer ? sf_read_raw(file, memory.data() + at, pieceItems)
                                 : sf_read_short(file, reinterpret_cast<short*>(memory.data() + at), pieceItems);
      if (got <= 0) break;
      at += static_cast<size_t>(got) * item;
      if (at + kPiece > memory.size()) memory.resize(at + kPiece);
    }
    sf_close(file);
    benchmark::DoNotOptimize(memory.data());
  }
  const double ms = Milliseconds(state, start);
  Peers()[f.name].Add(ms, state.iterations());
  state.counters["ms_per_file"] = ms;
  state.counters["load_average"] = LoadAverage();
}

void BM_Codec(benchmark::State& state, BenchFile f) {
  const std::string path = (Folder() / (std::string(f.name) + ".wav")).string();
  PluginRegistry* registry = nullptr;
  PluginRegistry::Create(&registry);
  registry->RegisterCodec(GetRiffWaveCodecDescription(), nullptr, kRiffWavePriority);
  std::vector<uint8_t> memory;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    AudioDiskFile file;
    file.Init(nullptr, 0, kPiece);
    CodecProbeResult probe;
    if (file.Open(path.c_str(), 0, false, nullptr, 0) != kAudioOk ||
        ProbeCodecs(registry, nullptr, &file, 0, nullptr, &probe) != kAudioOk) {
      state.SkipWithError("the codec cannot open the file");
      break;
    }
    memory.resize(static_cast<size_t>(probe.format.lengthSamples) * probe.format.channels *
                      (probe.format.format == 3 ? 3 : 2) + kPiece);
    size_t at = 0;
    for (;;) {
      uint32_t got = 0;
      AudioResult result = probe.codec->Read(memory.data() + at, kPiece, &got);
      at += got;
      if (result != kAudioOk || got == 0) break;
      if (at + kPiece > memory.size()) memory.resize(at + kPiece);
    }
    probe.codec->Release();
    benchmark::DoNotOptimize(memory.data());
  }
  const double ms = Milliseconds(state, start);
  registry->Release();
  state.counters["ms_per_file"] = ms;
  state.counters["x_reference"] = Peers()[f.name].RatioOf(ms);
  state.counters["load_average"] = LoadAverage();
}

struct CompressedFile {
  const char* name;
  const char* file;
  bool mpeg;
};
const CompressedFile kCompressed[] = {{"vorbis", "vorbis.ogg", false}, {"mp3", "mp3.mp3", true}};

void BM_Library(benchmark::State& state, CompressedFile f) {
  const std::string path = (Folder() / f.file).string();
  std::vector<uint8_t> memory(static_cast<size_t>(kFrames) * 4 + 2 * kPiece);
  mpg123_init();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    size_t at = 0;
    if (f.mpeg) {
      mpg123_handle* h = mpg123_new(nullptr, nullptr);
      mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
      mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
      if (h == nullptr || mpg123_open(h, path.c_str()) != MPG123_OK) {
        state.SkipWithError("libmpg123 cannot open the file");
        return;
      }
      for (;;) {
        size_t done = 0;
        const int r = mpg123_read(h, memory.data() + at, kPiece, &done);
        at += done;
        if (r == MPG123_NEW_FORMAT) continue;
        if (r != MPG123_OK) break;
        if (at + kPiece > memory.size()) memory.resize(at + kPiece);
      }
      mpg123_close(h);
      mpg123_delete(h);
    } else {
      OggVorbis_File vf;
      if (ov_fopen(path.c_str(), &vf) != 0) {
        state.SkipWithError("libvorbisfile cannot open the file");
        return;
      }
      for (;;) {
        int link = 0;
        const long n = ov_read(&vf, reinterpret_cast<char*>(memory.data() + at), static_cast<int>(kPiece), 0, 2, 1, &link);
        if (n == OV_HOLE) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
        if (at + kPiece > memory.size()) memory.resize(at + kPiece);
      }
      ov_clear(&vf);
    }
    benchmark::DoNotOptimize(memory.data());
    benchmark::DoNotOptimize(at);
  }
  const double ms = Milliseconds(state, start);
  Peers()[f.name].Add(ms, state.iterations());
  state.counters["ms_per_file"] = ms;
  state.counters["load_average"] = LoadAverage();
}

void BM_CompressedCodec(benchmark::State& state, CompressedFile f) {
  const std::string path = (Folder() / f.file).string();
  PluginRegistry* registry = nullptr;
  PluginRegistry::Create(&registry);
  registry->RegisterCodec(GetVorbisCodecDescription(), nullptr, kVorbisCodecPriority);
  registry->RegisterCodec(GetMpegCodecDescription(), nullptr, kMpegCodecPriority);
  std::vector<uint8_t> memory(static_cast<size_t>(kFrames) * 4 + 2 * kPiece);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    AudioDiskFile file;
    file.Init(nullptr, 0, kPiece);
    CodecProbeResult probe;
    if (file.Open(path.c_str(), 0, false, nullptr, 0) != kAudioOk ||
        ProbeCodecs(registry, nullptr, &file, 0, nullptr, &probe) != kAudioOk) {
      state.SkipWithError("the codec cannot open the file");
      break;
    }
    size_t at = 0;
    for (;;) {
      uint32_t got = 0;
      AudioResult result = probe.codec->Read(memory.data() + at, kPiece, &got);
      at += got;
      if (result != kAudioOk || got == 0) break;
      if (at + kPiece > memory.size()) memory.resize(at + kPiece);
    }
    probe.codec->Release();
    benchmark::DoNotOptimize(memory.data());
    benchmark::DoNotOptimize(at);
  }
  const double ms = Milliseconds(state, start);
  registry->Release();
  state.counters["ms_per_file"] = ms;
  state.counters["x_reference"] = Peers()[f.name].RatioOf(ms);
  state.counters["load_average"] = LoadAverage();
}

const bool kRegistered = [] {
  for (const CompressedFile& f : kCompressed) {
    benchmark::RegisterBenchmark((std::string("Library/") + f.name).c_str(), BM_Library, f)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Codec/") + f.name).c_str(), BM_CompressedCodec, f)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const BenchFile& f : kFiles) {
    benchmark::RegisterBenchmark((std::string("Sndfile/") + f.name).c_str(), BM_Sndfile, f)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Codec/") + f.name).c_str(), BM_Codec, f)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace orrery

int main(int argc, char** argv) {
  const int status = orrery::bench::RunInterleaved(argc, argv);
  std::error_code ignored;
  std::filesystem::remove_all(orrery::Folder(), ignored);
  return status;
}
