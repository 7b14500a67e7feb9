/*
 * Builds small Ogg movies in memory and decodes them again with the codec libraries, so tests have
 * both input and expected output. MakeMovie encodes a Theora and a Vorbis stream side by side,
 * collects their data pages with a time each, and appends them in time order behind the headers.
 * ReferencePcm and ReferenceFirstPicture walk such a file page by page, lock on to the first
 * stream whose opening packet their codec accepts, and decode only pages with that serial number.
 * FrameLuma and FrameFromRed are the two ends of a grey code that lets a test tell from a shown
 * pixel which frame it sees.
 */
#include "MovieFixtures.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <theora/theoraenc.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace orrery::video_test {

namespace {

// A finished data page and the time, in seconds, that its granule position stands for. The bytes
// are a copy, because an ogg_page only points into its stream's buffers, which later calls on that
// stream reuse.
struct TimedPage {
  double time;
  int order;
  Bytes bytes;
};

void AppendPage(Bytes& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

Bytes PageBytes(const ogg_page& page) {
  Bytes b;
  AppendPage(b, page);
  return b;
}

// Queues a header packet after the hook has had its chance to change it. The hook works on a copy
// and may also resize it, so pointer and length are taken afterwards; the other packet fields stay
// as the encoder set them. libogg copies the data on packetin, so the local bytes may go when this
// returns.
void PacketIn(ogg_stream_state& stream, const ogg_packet& source, const std::function<void(int32_t, Bytes&)>& spoil,
              int32_t index) {
  Bytes bytes(source.packet, source.packet + source.bytes);
  if (spoil) spoil(index, bytes);
  ogg_packet copy = source;
  copy.packet = bytes.data();
  copy.bytes = static_cast<long>(bytes.size());
  ogg_stream_packetin(&stream, &copy);
}

}  // namespace

// Frames 0 to 30 give 20 to 230, which stays inside the video range of 16 to 235.
int32_t FrameLuma(int32_t frame) { return 20 + 7 * frame; }

// Converts each of the 31 codes to red as integer video-range maths does and keeps the nearest.
// Frame 0 gives (298 * 4) >> 8 = 4 and frame 1 gives (298 * 11) >> 8 = 12, so red 10 is read as
// frame 1. Neighbours lie 8 or 9 apart, which leaves room for a coding error of 3; on a tie the
// lower frame wins.
int32_t FrameFromRed(int32_t red) {
  int32_t best = 0;
  int32_t bestDistance = 1 << 30;
  for (int32_t i = 0; i < 31; ++i) {
    const int32_t coded = std::clamp((298 * (FrameLuma(i) - 16)) >> 8, 0, 255);
    if (std::abs(coded - red) < bestDistance) {
      bestDistance = std::abs(coded - red);
      best = i;
    }
  }
  return best;
}

// Either stream may be left out; with neither, the result is empty. An encoder that refuses its
// settings or a frame ends the call with a runtime_error. The order of the sections matters: both
// opening pages, then the other headers, then data.
Bytes MakeMovie(const MovieSpec& spec) {
  Bytes out;
  std::vector<TimedPage> dataPages;
  int order = 0;
  ogg_page page;
  ogg_packet packet;

  // ---- picture ----
  th_enc_ctx* encoder = nullptr;
  ogg_stream_state theora{};
  std::vector<Bytes> theoraHeaderPages;
  int32_t codedWidth = 0;
  int32_t codedHeight = 0;
  if (spec.frames > 0) {
    th_info info;
    th_info_init(&info);
    // Theora codes whole 16 x 16 blocks, so the frame is rounded up to hold offset plus picture:
    // offset 0 and width 50 give 64, while width 48 stays 48.
    codedWidth = (spec.pictureX + spec.pictureWidth + 15) & ~15;
    codedHeight = (spec.pictureY + spec.pictureHeight + 15) & ~15;
    info.frame_width = static_cast<uint32_t>(codedWidth);
    info.frame_height = static_cast<uint32_t>(codedHeight);
    info.pic_width = static_cast<uint32_t>(spec.pictureWidth);
    info.pic_height = static_cast<uint32_t>(spec.pictureHeight);
    info.pic_x = static_cast<uint32_t>(spec.pictureX);
    info.pic_y = static_cast<uint32_t>(spec.pictureY);
    info.fps_numerator = static_cast<uint32_t>(spec.fpsNumerator);
    info.fps_denominator = static_cast<uint32_t>(spec.fpsDenominator);
    info.aspect_numerator = 1;
    info.aspect_denominator = 1;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = TH_PF_420;
    // With no target bit rate the encoder works by the quality setting.
    info.target_bitrate = 0;
    info.quality = spec.pictureQuality;
    encoder = th_encode_alloc(&info);
    th_info_clear(&info);
    if (encoder == nullptr) throw std::runtime_error("the Theora encoder refused the picture format");
    // The serial number must differ from the sound stream's, since it is all that tells their
    // pages apart once they are interleaved.
    ogg_stream_init(&theora, 0x7101);
    th_comment comment;
    th_comment_init(&comment);
    for (const std::string& c : spec.theoraComments) th_comment_add(&comment, const_cast<char*>(c.c_str()));
    int32_t index = 0;
    // The encoder hands out its header packets one per call and returns 0 after the last; they
    // must all be taken before the first frame goes in.
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
      PacketIn(theora, packet, spec.spoilTheoraHeader, index);
      // Ogg wants the opening page of every stream before any other page. Only the first header is
      // therefore written now; the others wait in the stream until the sound's opening page is
      // out.
      if (index == 0) {
        while (ogg_stream_flush(&theora, &page) > 0) AppendPage(out, page);
      }
      ++index;
    }
    th_comment_clear(&comment);
  }

  // ---- sound ----
  vorbis_info vi;
  vorbis_dsp_state vd;
  vorbis_block vb;
  ogg_stream_state vorbis{};
  const bool sound = spec.seconds > 0.0;
  if (sound) {
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, spec.channels, spec.rate, spec.soundQuality) != 0)
      throw std::runtime_error("libvorbisenc refused the sound format");
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    for (const std::string& c : spec.vorbisComments) vorbis_comment_add(&vc, c.c_str());
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_init(&vorbis, 0x5002);
    ogg_packet h[3];
    vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
    PacketIn(vorbis, h[0], spec.spoilVorbisHeader, 0);
    while (ogg_stream_flush(&vorbis, &page) > 0) AppendPage(out, page);
    // These two stay queued until the picture's remaining headers have been written.
    PacketIn(vorbis, h[1], spec.spoilVorbisHeader, 1);
    PacketIn(vorbis, h[2], spec.spoilVorbisHeader, 2);
    vorbis_comment_clear(&vc);
  }
  // The remaining headers follow all beginning pages.
  if (encoder != nullptr) {
    while (ogg_stream_flush(&theora, &page) > 0) AppendPage(out, page);
  }
  // Flushing here also makes the first sound data packet start on a page of its own, as Vorbis in
  // Ogg requires.
  if (sound) {
    while (ogg_stream_flush(&vorbis, &page) > 0) AppendPage(out, page);
  }

  // ---- picture data ----
  if (encoder != nullptr) {
    // One picture serves all frames, so a paint hook finds what it left there the time before.
    // Chroma is halved in both directions for 4:2:0, and 128 is neutral.
    Picture picture;
    picture.y.assign(static_cast<size_t>(codedWidth) * codedHeight, 0);
    picture.u.assign(static_cast<size_t>(codedWidth / 2) * (codedHeight / 2), 128);
    picture.v.assign(picture.u.size(), 128);
    for (int32_t f = 0; f < spec.frames; ++f) {
      if (spec.paint) {
        spec.paint(f, codedWidth, codedHeight, picture);
      } else {
        std::fill(picture.y.begin(), picture.y.end(), static_cast<uint8_t>(FrameLuma(f)));
        std::fill(picture.u.begin(), picture.u.end(), 128);
        std::fill(picture.v.begin(), picture.v.end(), 128);
      }
      th_ycbcr_buffer buffer;
      buffer[0] = {codedWidth, codedHeight, codedWidth, picture.y.data()};
      buffer[1] = {codedWidth / 2, codedHeight / 2, codedWidth / 2, picture.u.data()};
      buffer[2] = {codedWidth / 2, codedHeight / 2, codedWidth / 2, picture.v.data()};
      if (th_encode_ycbcr_in(encoder, buffer) != 0) throw std::runtime_error("the Theora encoder refused a frame");
      // The flag on the final frame makes the encoder mark its last packet as the end of the
      // stream.
      const int last = f + 1 == spec.frames ? 1 : 0;
      while (th_encode_packetout(encoder, last, &packet) > 0) ogg_stream_packetin(&theora, &packet);
      // Pageout gives a page only once enough data has gathered; the flush after the loop writes
      // what remains.
      while (ogg_stream_pageout(&theora, &page) > 0)
        dataPages.push_back({th_granule_time(encoder, ogg_page_granulepos(&page)), order++, PageBytes(page)});
    }
    while (ogg_stream_flush(&theora, &page) > 0)
      dataPages.push_back({th_granule_time(encoder, ogg_page_granulepos(&page)), order++, PageBytes(page)});
    // The encoder has to live until here, because th_granule_time needs its frame rate to turn
    // granule positions into seconds.
    th_encode_free(encoder);
    ogg_stream_clear(&theora);
  }

  // ---- sound data ----
  if (sound) {
    const int64_t total = static_cast<int64_t>(spec.seconds * spec.rate);
    const int32_t chunk = 1024;
    const double pi = 3.14159265358979323846;
    // Moves every block the encoder can complete through analysis and the bitrate stage into
    // pages. A Vorbis granule position counts samples, so dividing by the rate gives seconds on
    // the same scale as the picture pages.
    auto drain = [&]() {
      while (vorbis_analysis_blockout(&vd, &vb) == 1) {
        vorbis_analysis(&vb, nullptr);
        vorbis_bitrate_addblock(&vb);
        while (vorbis_bitrate_flushpacket(&vd, &packet) == 1) {
          ogg_stream_packetin(&vorbis, &packet);
          while (ogg_stream_pageout(&vorbis, &page) > 0)
            dataPages.push_back({static_cast<double>(ogg_page_granulepos(&page)) / spec.rate, order++,
                                 PageBytes(page)});
        }
      }
    };
    for (int64_t at = 0; at < total; at += chunk) {
      // The last chunk may be short: 0.5 s at 44100 Hz is 22050 samples, 21 chunks of 1024 and one
      // of 546.
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, total - at));
      float** buffer = vorbis_analysis_buffer(&vd, n);
      for (int32_t i = 0; i < n; ++i) {
        // Time comes from the absolute sample index, so the sine runs on without a jump between
        // chunks.
        const double t = static_cast<double>(at + i) / spec.rate;
        // Each channel has its own multiple of the tone, by default 440 and 880 Hz, so swapped
        // channels can be told apart.
        for (int32_t c = 0; c < spec.channels; ++c)
          buffer[c][i] = static_cast<float>(0.5 * std::sin(2.0 * pi * spec.toneHz * (c + 1) * t));
      }
      vorbis_analysis_wrote(&vd, n);
      drain();
    }
    // Writing zero samples tells libvorbis that the sound has ended; the second drain then fetches
    // the blocks it still held back.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&vorbis, &page) > 0)
      dataPages.push_back({static_cast<double>(ogg_page_granulepos(&page)) / spec.rate, order++, PageBytes(page)});
    ogg_stream_clear(&vorbis);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_info_clear(&vi);
  }

  // Pages in time order (each stream's own order kept).
  std::stable_sort(dataPages.begin(), dataPages.end(),
                   [](const TimedPage& a, const TimedPage& b) { return a.time < b.time; });
  for (const TimedPage& p : dataPages) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

// Steps from header to header without checking checksums. A page is 27 fixed bytes, a table whose
// length is in byte 26, and a body as long as the table's sum: one segment of 30 bytes makes 27 +
// 1 + 30 = 58. The last entry is where the walk stopped, held to the file size if the final body
// is cut off, so an empty file gives just 0.
std::vector<size_t> PageStarts(const Bytes& file) {
  std::vector<size_t> starts;
  size_t at = 0;
  while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
    starts.push_back(at);
    const size_t segments = file[at + 26];
    if (at + 27 + segments > file.size()) break;
    size_t body = 0;
    for (size_t s = 0; s < segments; ++s) body += file[at + 27 + s];
    at += 27 + segments + body;
  }
  starts.push_back(std::min(at, file.size()));
  return starts;
}

// Samples come out interleaved by channel. Without a Vorbis stream the result is empty, and
// reading ends at the first place where libogg loses page sync.
std::vector<int16_t> ReferencePcm(const Bytes& file, int32_t* channels, int32_t* rate) {
  std::vector<int16_t> out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_page page;
  ogg_stream_state stream{};
  bool found = false;
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  int headers = 0;
  ogg_packet packet;
  while (ogg_sync_pageout(&sync, &page) > 0) {
    if (!found && ogg_page_bos(&page)) {
      ogg_stream_state test;
      ogg_stream_init(&test, ogg_page_serialno(&page));
      ogg_stream_pagein(&test, &page);
      if (ogg_stream_packetout(&test, &packet) == 1 && vorbis_synthesis_headerin(&vi, &vc, &packet) == 0) {
        // The struct copy takes over the buffers of test, which is why test is cleared only in the
        // other branch.
        stream = test;
        found = true;
        headers = 1;
      } else {
        ogg_stream_clear(&test);
      }
      continue;
    }
    if (!found || ogg_page_serialno(&page) != stream.serialno) continue;
    ogg_stream_pagein(&stream, &page);
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      if (headers < 3) {
        vorbis_synthesis_headerin(&vi, &vc, &packet);
        // The synthesis state can be set up only once all three headers have been read.
        if (++headers == 3) {
          vorbis_synthesis_init(&vd, &vi);
          vorbis_block_init(&vd, &vb);
        }
        continue;
      }
      if (vorbis_synthesis(&vb, &packet) == 0) vorbis_synthesis_blockin(&vd, &vb);
      float** pcm = nullptr;
      int n = 0;
      while ((n = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
        for (int i = 0; i < n; ++i) {
          for (int c = 0; c < vi.channels; ++c) {
            // Rounds halves away from zero: 0.5 becomes 16383.5 + 0.5 = 16384, and -0.5 becomes
            // -16383, then -16384.
            float v = pcm[c][i] * 32767.0f + 0.5f;
            if (v < 0.0f) v -= 1.0f;
            const int32_t s = std::clamp(static_cast<int32_t>(std::trunc(v)), -32768, 32767);
            out.push_back(static_cast<int16_t>(s));
          }
        }
        // Marks the samples as used; without it pcmout would offer the same ones again and the
        // loop would not end.
        vorbis_synthesis_read(&vd, n);
      }
    }
  }
  *channels = vi.channels;
  *rate = static_cast<int32_t>(vi.rate);
  // Block and synthesis state are uninitialised until the third header, so they may be cleared
  // only then.
  if (headers >= 3) {
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
  }
  if (found) ogg_stream_clear(&stream);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  ogg_sync_clear(&sync);
  return out;
}

ReferencePicture ReferenceFirstPicture(const Bytes& file) {
  ReferencePicture out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  th_info info;
  th_comment comment;
  th_info_init(&info);
  th_comment_init(&comment);
  th_setup_info* setup = nullptr;
  th_dec_ctx* decoder = nullptr;
  ogg_stream_state stream{};
  bool found = false, done = false;
  ogg_page page;
  ogg_packet packet;
  while (!done && ogg_sync_pageout(&sync, &page) > 0) {
    if (!found && ogg_page_bos(&page)) {
      ogg_stream_state test;
      ogg_stream_init(&test, ogg_page_serialno(&page));
      ogg_stream_pagein(&test, &page);
      if (ogg_stream_packetout(&test, &packet) == 1 && th_decode_headerin(&info, &comment, &setup, &packet) > 0) {
        stream = test;
        found = true;
      } else {
        ogg_stream_clear(&test);
      }
      continue;
    }
    if (!found || ogg_page_serialno(&page) != stream.serialno) continue;
    ogg_stream_pagein(&stream, &page);
    while (!done && ogg_stream_packetout(&stream, &packet) == 1) {
      if (decoder == nullptr) {
        // A positive result means another header. The first data packet gives 0 and falls through,
        // so the packet that triggers the decoder's creation is also the first one decoded.
        const int header = th_decode_headerin(&info, &comment, &setup, &packet);
        if (header > 0) continue;
        decoder = th_decode_alloc(&info, setup);
        if (decoder == nullptr) {
          done = true;
          break;
        }
      }
      if (th_decode_packetin(decoder, &packet, nullptr) != 0) continue;
      th_ycbcr_buffer planes;
      if (th_decode_ycbcr_out(decoder, planes) != 0) continue;
      out.width = static_cast<int32_t>(info.pic_width);
      out.height = static_cast<int32_t>(info.pic_height);
      out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
      for (int32_t y = 0; y < out.height; ++y) {
        // The planes cover the whole coded frame, so the picture offset is added before halving
        // for chroma: offset 3 and x = 2 read luma column 5 and chroma column 2.
        const int32_t fy = static_cast<int32_t>(info.pic_y) + y;
        for (int32_t x = 0; x < out.width; ++x) {
          const int32_t fx = static_cast<int32_t>(info.pic_x) + x;
          const double luma = planes[0].data[static_cast<ptrdiff_t>(fy) * planes[0].stride + fx];
          const ptrdiff_t chroma = static_cast<ptrdiff_t>(fy >> 1) * planes[1].stride + (fx >> 1);
          const double cb = planes[1].data[chroma] - 128.0;
          const double cr = planes[2].data[static_cast<ptrdiff_t>(fy >> 1) * planes[2].stride + (fx >> 1)] - 128.0;
          // Stretches 16 to 235 over 0 to 255. Rounding happens only at the end, so luma 20 gives
          // 4.656 and thus 5, where the integer form in FrameFromRed gives 4.
          const double l = 1.164 * (luma - 16.0);
          const double rgb[3] = {l + 1.596 * cr, l - 0.392 * cb - 0.813 * cr, l + 2.017 * cb};
          for (int32_t k = 0; k < 3; ++k) {
            out.rgb[(static_cast<size_t>(y) * out.width + x) * 3 + k] =
                static_cast<uint8_t>(std::clamp(std::lround(rgb[k]), 0L, 255L));
          }
        }
      }
      done = true;
    }
  }
  if (decoder != nullptr) th_decode_free(decoder);
  if (setup != nullptr) th_setup_free(setup);
  if (found) ogg_stream_clear(&stream);
  th_comment_clear(&comment);
  th_info_clear(&info);
  ogg_sync_clear(&sync);
  return out;
}

}  // namespace orrery::video_test
