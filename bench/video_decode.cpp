// Decoding and converting a movie through the video texture against
// libtheora's own decoding plus a plain YUV-to-RGBA loop, in this binary.
// The movie (640 x 360, 300 frames at 30 per second, a moving pattern) is
// made at start with libtheora's encoder (the video tests' fixture).
//   - Libtheora/movie: the peer: th_decode_packetin and th_decode_ycbcr_out
//     for every packet, then every picture converted to RGBA by a plain
//     per-pixel integer loop.
//   - VideoTexture/movie: the texture plays the whole movie on a clock that
//     moves one frame per update (the frames shown are counted); the
//     ratio of the two medians is the figure (goal: at most 1.2).
// The capture devices' hand-over of a 1280 x 720 frame:
//   - PlainShuffle/1280x720: the peer, a byte loop writing bytes 1-3.
//   - ConvertCaptureFrame/1280x720: ours (goal: the ratio of the medians at
//     most 1.1).
// Every case also reports the load average. Run with
// --benchmark_repetitions=5 (or more).
#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MovieFixtures.h"
#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/RealtimeClock.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/video/VideoTexture.h"
#include "texture/video/capture/VideoCaptureDevices.h"
#include "PeerMedian.h"

namespace orrery {
namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;
constexpr int32_t kFrames = 300;

using bench::LoadAverage;

const video_test::Bytes& Movie() {
  static const video_test::Bytes movie = [] {
    video_test::MovieSpec spec;
    spec.frames = kFrames;
    spec.pictureWidth = kWidth;
    spec.pictureHeight = kHeight;
    spec.paint = [](int32_t f, int32_t w, int32_t h, video_test::Picture& p) {
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          p.y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(((x + 3 * f) ^ (y * 2)) & 0xFF);
      for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = 0; x < w / 2; ++x) {
          p.u[static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(64 + ((x + f) & 127));
          p.v[static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(64 + ((y + 2 * f) & 127));
        }
    };
    return video_test::MakeMovie(spec);
  }();
  return movie;
}

// The plain conversion of one picture: BT.601 integer arithmetic per pixel.
void PlainYuvToRgba(const th_ycbcr_buffer planes, int32_t x0, int32_t y0, int32_t w, int32_t h,
                    std::vector<uint8_t>& out) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* luma = planes[0].data + static_cast<ptrdiff_t>(y0 + y) * planes[0].stride + x0;
    const uint8_t* u = planes[1].data + static_cast<ptrdiff_t>((y0 + y) / 2) * planes[1].stride + x0 / 2;
    const uint8_t* v = planes[2].data + static_cast<ptrdiff_t>((y0 + y) / 2) * planes[2].stride + x0 / 2;
    uint8_t* o = out.data() + static_cast<size_t>(y) * w * 4;
    for (int32_t x = 0; x < w; ++x, o += 4) {
      const int32_t c = 298 * (luma[x] - 16);
      const int32_t d = u[x / 2] - 128;
      const int32_t e = v[x / 2] - 128;
      o[0] = static_cast<uint8_t>(std::clamp((c + 409 * e + 128) >> 8, 0, 255));
      o[1] = static_cast<uint8_t>(std::clamp((c - 100 * d - 208 * e + 128) >> 8, 0, 255));
      o[2] = static_cast<uint8_t>(std::clamp((c + 516 * d + 128) >> 8, 0, 255));
      o[3] = 255;
    }
  }
}

void BM_LibtheoraDecode(benchmark::State& state) {
  const video_test::Bytes& movie = Movie();
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  int64_t shown = 0;
  for (auto _ : state) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(movie.size()));
    std::memcpy(buffer, movie.data(), movie.size());
    ogg_sync_wrote(&sync, static_cast<long>(movie.size()));
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x7101);
    th_info info;
    th_comment comment;
    th_info_init(&info);
    th_comment_init(&comment);
    th_setup_info* setup = nullptr;
    th_dec_ctx* decoder = nullptr;
    ogg_page page;
    ogg_packet packet;
    while (ogg_sync_pageout(&sync, &page) > 0) {
      ogg_stream_pagein(&stream, &page);
      while (ogg_stream_packetout(&stream, &packet) > 0) {
        if (decoder == nullptr) {
          // 0: the headers are complete and this packet is the first frame.
          if (th_decode_headerin(&info, &comment, &setup, &packet) != 0) continue;
          decoder = th_decode_alloc(&info, setup);
        }
        if (th_decode_packetin(decoder, &packet, nullptr) == 0) {
          th_ycbcr_buffer planes;
          th_decode_ycbcr_out(decoder, planes);
          PlainYuvToRgba(planes, static_cast<int32_t>(info.pic_x), static_cast<int32_t>(info.pic_y), kWidth, kHeight,
                         rgba);
          ++shown;
        }
      }
    }
    benchmark::DoNotOptimize(rgba.data());
    th_decode_free(decoder);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
  }
  state.counters["frames"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
  state.counters["load"] = LoadAverage();
}

double gNow = 10.0;
double ReadNow(void*) { return gNow; }

void BM_VideoTextureDecode(benchmark::State& state) {
  const video_test::Bytes& movie = Movie();
  EnsureContentObjectModel();
  if (GetRenderDevice() == nullptr) SetRenderDevice(CreateNullRenderDevice());
  RealtimeClock clock{&ReadNow, nullptr, nullptr};
  SetRealtimeClock(&clock);
  VideoTexture* texture = ProduceObjectOfClass<VideoTexture>();
  texture->SetName("bench");
  texture->SetMovieData(movie.data(), movie.size());
  texture->AfterLoad(0);
  int64_t shown = 0;
  for (auto _ : state) {
    texture->Stop();
    texture->Play();
    for (int32_t k = 0; k < kFrames + 5 && texture->IsPlaying(); ++k) {
      texture->ClearFrameUploaded();
      texture->UpdateFrame();
      if (texture->WasFrameUploaded()) ++shown;
      gNow += 1.0 / 30.0;
    }
  }
  state.counters["frames"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
  state.counters["load"] = LoadAverage();
  DestroyObjectAndFree(texture);
  SetRealtimeClock(nullptr);
}

void BM_PlainShuffle(benchmark::State& state) {
  const int32_t w = 1280, h = 720;
  std::vector<uint8_t> source(static_cast<size_t>(w) * h * 4, 7);
  std::vector<uint8_t> destination(source.size(), 0);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 31);
  for (auto _ : state) {
    const uint8_t* s = source.data();
    uint8_t* d = destination.data();
    for (int64_t i = 0, n = static_cast<int64_t>(w) * h; i < n; ++i, s += 4, d += 4) {
      d[1] = s[2];
      d[2] = s[1];
      d[3] = s[0];
    }
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.counters["load"] = LoadAverage();
}

void BM_ConvertCaptureFrame(benchmark::State& state) {
  const int32_t w = 1280, h = 720;
  std::vector<uint8_t> source(static_cast<size_t>(w) * h * 4, 7);
  std::vector<uint8_t> destination(source.size(), 0);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 31);
  for (auto _ : state) {
    ConvertCaptureFrame(source.data(), destination.data(), w, h, w * 4);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.counters["load"] = LoadAverage();
}

}  // namespace
}  // namespace orrery

BENCHMARK(orrery::BM_LibtheoraDecode)->Name("Libtheora/movie")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(orrery::BM_VideoTextureDecode)->Name("VideoTexture/movie")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(orrery::BM_PlainShuffle)->Name("PlainShuffle/1280x720")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(orrery::BM_ConvertCaptureFrame)
    ->Name("ConvertCaptureFrame/1280x720")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
ORRERY_BENCH_INTERLEAVED_MAIN();
