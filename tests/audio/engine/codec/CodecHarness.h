// Opens bytes through registered codecs the way sound creation does and
// reads them whole; shared by the codec tests.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/codec/CodecProbe.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "SoundFileFixtures.h"

namespace orrery {

class CodecHarness {
 public:
  CodecHarness() { PluginRegistry::Create(&registry_); }
  ~CodecHarness() {
    Close();
    registry_->Release();
  }
  void Register(const AudioCodecDescription* d, uint32_t priority) {
    ASSERT_EQ(registry_->RegisterCodec(d, nullptr, priority), kAudioOk);
  }
  AudioResult Open(const fixtures::Bytes& bytes, uint32_t mode = 0, AudioCreateSoundInfo* info = nullptr,
                   uint32_t blockSize = 4096) {
    Close();
    bytes_ = bytes;
    file_ = new AudioFileKind1();
    file_->SetMemory(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    file_->Init(nullptr, 0, blockSize);
    AudioResult result = file_->Open(nullptr, 0, false, nullptr, 0);
    if (result != kAudioOk) return result;
    result = ProbeCodecs(registry_, system_, file_, mode, info, &probe_);
    return result;
  }
  // The system the codecs are made for (none by default).
  void SetSystem(AudioSystem* system) { system_ = system; }
  AudioCodec* codec() { return probe_.codec; }
  const AudioWaveFormat& format() { return probe_.format; }
  // Reads until the codec reports the end; the last result is kept.
  std::vector<uint8_t> ReadAll(uint32_t piece, AudioResult* last = nullptr) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece + 16, 0xEE);
    AudioResult result = kAudioOk;
    for (int guard = 0; result == kAudioOk && guard < 10000000; ++guard) {
      uint32_t got = 0;
      result = probe_.codec->Read(buffer.data(), piece, &got);
      EXPECT_LE(got, piece);
      for (int k = 0; k < 16; ++k) EXPECT_EQ(buffer[piece + k], 0xEE) << "written past the buffer";
      out.insert(out.end(), buffer.begin(), buffer.begin() + got);
      if (got == 0 && result == kAudioOk) break;
    }
    if (last != nullptr) *last = result;
    return out;
  }
  void Close() {
    if (probe_.codec != nullptr) probe_.codec->Release();
    probe_.codec = nullptr;
    delete file_;
    file_ = nullptr;
  }

 private:
  PluginRegistry* registry_ = nullptr;
  AudioSystem* system_ = nullptr;
  fixtures::Bytes bytes_;
  AudioFileKind1* file_ = nullptr;
  CodecProbeResult probe_;
};

// The folders TestFolder made, removed with their files when the program
// ends.
struct MadeTestFolders {
  std::vector<std::filesystem::path> folders;
  ~MadeTestFolders() {
    for (const std::filesystem::path& folder : folders) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
};

// A folder of the test's own under the test temporary folder: named after
// the running test and the process, since tests run in parallel processes.
inline std::filesystem::path TestFolder(const std::string& name) {
  static MadeTestFolders made;
  std::string test = "test";
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = std::string(info->test_suite_name()) + "_" + info->name();
  }
  for (char& c : test) {
    if (c == '/') c = '_';
  }
  auto dir = std::filesystem::path(::testing::TempDir()) /
             ("orrery_codec_" + name + "_" + test + "_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  if (std::find(made.folders.begin(), made.folders.end(), dir) == made.folders.end()) made.folders.push_back(dir);
  return dir;
}

inline void WriteBytes(const std::filesystem::path& path, const fixtures::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline fixtures::Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return fixtures::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// libsndfile's 16-bit decoding of a file, interleaved; empty when it cannot
// open it.
inline std::vector<int16_t> ReferenceDecode(const std::filesystem::path& path, int* channels = nullptr) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<int16_t> out(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_count_t got = sf_readf_short(f, out.data(), info.frames);
  out.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  if (channels != nullptr) *channels = info.channels;
  sf_close(f);
  return out;
}

inline std::vector<int16_t> AsShorts(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// sox's 16-bit decoding of a file, interleaved (for layouts libsndfile does
// not read, such as IMA ADPCM of more than two channels).
inline std::vector<int16_t> SoxDecode(const std::filesystem::path& path) {
  auto raw = path;
  raw += ".raw";
  std::string command = "sox " + path.string() + " -t raw -e signed -b 16 -L " + raw.string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  fixtures::Bytes bytes = ReadBytes(raw);
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Runs sox to make a fixture; false when it failed.
inline bool RunSox(const std::string& arguments) {
  std::string command = "sox " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace orrery
