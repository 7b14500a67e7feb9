// Ogg Vorbis and MPEG audio fixtures made with Debian's encoders (oggenc,
// lame, twolame) from WAV files written here, and the reference decodings of
// the same files by the libraries themselves (libvorbisfile's ov_read,
// libmpg123's mpg123_read without gapless trimming), for the codec tests, the
// fuzz seeds and the decode benchmark.
#pragma once

#include <mpg123.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SoundFileFixtures.h"

namespace orrery::fixtures {

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 16-bit WAV file of frames frames: channel c carries a sine of its own
// frequency (base x (c + 1), with a little of the common ramp so that no
// channel is silent or equal to another).
inline Bytes SineWave(uint32_t frames, uint16_t channels, uint32_t rate, double base = 330.0, double amplitude = 0.5) {
  WaveRecipe r;
  r.tag = 1;
  r.channels = channels;
  r.rate = rate;
  r.bits = 16;
  Bytes data;
  data.reserve(static_cast<size_t>(frames) * channels * 2);
  const double pi = 3.14159265358979323846;
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      const double v = amplitude * std::sin(2.0 * pi * base * (c + 1) * i / rate);
      Put16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))));
    }
  }
  r.data = std::move(data);
  return WriteWave(r);
}

// A 16-bit WAV file whose channel c carries one sine of frequencies[c].
inline Bytes SineTones(uint32_t frames, uint32_t rate, const std::vector<double>& frequencies) {
  WaveRecipe r;
  r.tag = 1;
  r.channels = static_cast<uint16_t>(frequencies.size());
  r.rate = rate;
  r.bits = 16;
  const double pi = 3.14159265358979323846;
  for (uint32_t i = 0; i < frames; ++i) {
    for (double f : frequencies) {
      Put16(r.data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(0.4 * std::sin(2.0 * pi * f * i / rate) * 32767.0))));
    }
  }
  return WriteWave(r);
}

inline bool RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// oggenc from a WAV file: out, or empty when the encoder failed. extra holds
// more options (for example -c name=value comments, already quoted).
inline Bytes MakeOgg(const std::filesystem::path& folder, const std::string& name, const Bytes& wav,
                     const std::string& extra = "") {
  const auto in = folder / (name + ".wav");
  const auto out = folder / (name + ".ogg");
  WriteFileBytes(in, wav);
  if (!RunQuiet("oggenc -Q -q 2 " + extra + " -o " + Quote(out) + " " + Quote(in))) return {};
  return ReadFileBytes(out);
}

// lame from a WAV file with the given options (for example "-b 128",
// "-V 4", "--id3v1-only --tt title", "--resample 22.05").
inline Bytes MakeMp3(const std::filesystem::path& folder, const std::string& name, const Bytes& wav,
                     const std::string& options) {
  const auto in = folder / (name + ".wav");
  const auto out = folder / (name + ".mp3");
  WriteFileBytes(in, wav);
  if (!RunQuiet("lame --quiet " + options + " " + Quote(in) + " " + Quote(out))) return {};
  return ReadFileBytes(out);
}

// Bytes that pass for a JPEG picture (its start and end markers) with
// n bytes of scan data between, 0xFF bytes and frame-header look-alikes
// among them, as album art has.
inline Bytes PictureLikeJpeg(size_t n) {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
               0x00, 0x00};
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(static_cast<uint8_t>(i % 97 == 0 ? 0xFF : i % 97 == 1 ? 0xFB : x >> 24));
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// lame with an ID3v2 tag (version 2.3, lame's own) that holds a picture
// of about pictureBytes bytes as album art.
inline Bytes MakeMp3WithAlbumArt(const std::filesystem::path& folder, const std::string& name, const Bytes& wav,
                                 const std::string& options, size_t pictureBytes) {
  const auto picture = folder / (name + ".jpg");
  WriteFileBytes(picture, PictureLikeJpeg(pictureBytes));
  return MakeMp3(folder, name, wav, options + " --id3v2-only --tt Title --ti " + Quote(picture));
}

// An ID3v2.4 tag written here: a header, a text frame and padding, bodyBytes
// after the header in all, and a footer when asked.
inline Bytes Id3v24Tag(uint32_t bodyBytes, bool footer) {
  auto syncsafe = [](Bytes& b, uint32_t v) {
    for (int shift = 21; shift >= 0; shift -= 7) b.push_back(static_cast<uint8_t>((v >> shift) & 0x7F));
  };
  Bytes header = {'I', 'D', '3', 4, 0, static_cast<uint8_t>(footer ? 0x10 : 0)};
  syncsafe(header, bodyBytes);
  Bytes body = {'T', 'I', 'T', '2'};
  const std::string title = "A second tag";
  syncsafe(body, static_cast<uint32_t>(title.size() + 1));
  body.push_back(0);
  body.push_back(0);
  body.push_back(3);  // UTF-8
  body.insert(body.end(), title.begin(), title.end());
  body.resize(bodyBytes, 0);
  Bytes out = header;
  out.insert(out.end(), body.begin(), body.end());
  if (footer) {
    out.insert(out.end(), {'3', 'D', 'I'});
    out.insert(out.end(), header.begin() + 3, header.end());
  }
  return out;
}

// twolame (MPEG layer II) from a WAV file.
inline Bytes MakeMp2(const std::filesystem::path& folder, const std::string& name, const Bytes& wav,
                     const std::string& options) {
  const auto in = folder / (name + ".wav");
  const auto out = folder / (name + ".mp2");
  WriteFileBytes(in, wav);
  if (!RunQuiet("twolame --quiet " + options + " " + Quote(in) + " " + Quote(out))) return {};
  return ReadFileBytes(out);
}

// MPEG frames inside a RIFF/WAVE file with the given format tag (0x50 or
// 0x55), with cue points.
inline Bytes WrapInRiff(const Bytes& stream, uint16_t tag, uint16_t channels, uint32_t rate,
                        std::vector<CuePoint> cues = {}) {
  WaveRecipe r;
  r.tag = tag;
  r.channels = channels;
  r.rate = rate;
  r.bits = 0;
  r.blockAlign = 1;
  r.data = stream;
  r.cues = std::move(cues);
  return WriteWave(r);
}

// An Ogg Vorbis stream encoded in this process with libvorbisenc: frames
// frames of one sine per channel, with the given comments stored as they
// are (so that comments without '=' can be made); serial numbers the
// logical stream (links of a chained file need their own).
inline Bytes EncodeVorbis(int channels, long rate, uint32_t frames, const std::vector<std::string>& comments,
                          float quality = 0.3f, int serial = 12345) {
  Bytes out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  for (const std::string& c : comments) vorbis_comment_add(&vc, c.c_str());
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_packet header, commentPacket, codePacket;
  vorbis_analysis_headerout(&vd, &vc, &header, &commentPacket, &codePacket);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &commentPacket);
  ogg_stream_packetin(&os, &codePacket);
  ogg_page page;
  auto append = [&](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  while (ogg_stream_flush(&os, &page) != 0) append(page);
  const double pi = 3.14159265358979323846;
  uint32_t done = 0;
  bool ended = false;
  while (!ended) {
    const uint32_t n = frames - done < 1024 ? frames - done : 1024;
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (uint32_t i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
          buffer[c][i] = static_cast<float>(0.4 * std::sin(2.0 * pi * 220.0 * (c + 1) * (done + i) / rate));
        }
      }
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      done += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet) != 0) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page) != 0) append(page);
        if (packet.e_o_s) ended = true;
      }
    }
    if (n == 0 && !ended) {
      while (ogg_stream_flush(&os, &page) != 0) append(page);
      ended = true;
    }
  }
  while (ogg_stream_flush(&os, &page) != 0) append(page);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// The byte offsets of the Ogg pages of a stream (each "OggS" at a page
// start), in order.
inline std::vector<size_t> OggPageOffsets(const Bytes& ogg) {
  std::vector<size_t> pages;
  size_t at = 0;
  while (at + 27 <= ogg.size() && std::memcmp(ogg.data() + at, "OggS", 4) == 0) {
    pages.push_back(at);
    const size_t segments = ogg[at + 26];
    if (at + 27 + segments > ogg.size()) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += ogg[at + 27 + i];
    at += 27 + segments + body;
  }
  return pages;
}

// Recomputes the checksum of the page at offset (after a test changed it).
inline void FixOggChecksum(Bytes& ogg, size_t offset) {
  const size_t segments = ogg[offset + 26];
  size_t body = 0;
  for (size_t i = 0; i < segments; ++i) body += ogg[offset + 27 + i];
  ogg_page page;
  page.header = ogg.data() + offset;
  page.header_len = static_cast<long>(27 + segments);
  page.body = ogg.data() + offset + 27 + segments;
  page.body_len = static_cast<long>(body);
  ogg_page_checksum_set(&page);
}

// ---- the libraries' own decodings ----

struct OggCursor {
  const Bytes* bytes;
  size_t at;
};

inline size_t OggRead(void* out, size_t size, size_t count, void* source) {
  // The library takes a zero count with errno set as a read error.
  errno = 0;
  auto* c = static_cast<OggCursor*>(source);
  size_t want = size * count;
  size_t left = c->bytes->size() - c->at;
  size_t n = want < left ? want : left;
  std::memcpy(out, c->bytes->data() + c->at, n);
  c->at += n;
  return size == 0 ? 0 : n / size;
}
inline int OggSeek(void* source, ogg_int64_t offset, int whence) {
  auto* c = static_cast<OggCursor*>(source);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(c->at) : static_cast<int64_t>(c->bytes->size());
  int64_t to = base + offset;
  if (to < 0 || to > static_cast<int64_t>(c->bytes->size())) return -1;
  c->at = static_cast<size_t>(to);
  return 0;
}
inline long OggTell(void* source) { return static_cast<long>(static_cast<OggCursor*>(source)->at); }

// ov_read of the whole stream (16-bit little-endian, Vorbis channel order).
inline std::vector<int16_t> VorbisReference(const Bytes& ogg, int* channels = nullptr, int* rate = nullptr) {
  OggCursor cursor{&ogg, 0};
  OggVorbis_File vf;
  ov_callbacks callbacks = {OggRead, OggSeek, nullptr, OggTell};
  if (ov_open_callbacks(&cursor, &vf, nullptr, 0, callbacks) != 0) return {};
  // A chained file is left in its last link after opening: the whole
  // stream's decoding starts at the first link.
  if (ov_seekable(&vf) && ov_streams(&vf) > 1) ov_pcm_seek(&vf, 0);
  vorbis_info* vi = ov_info(&vf, -1);
  if (channels != nullptr) *channels = vi->channels;
  if (rate != nullptr) *rate = static_cast<int>(vi->rate);
  std::vector<int16_t> out;
  std::vector<char> buffer(8192);
  for (;;) {
    int link = 0;
    long n = ov_read(&vf, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &link);
    if (n == OV_HOLE) continue;
    if (n <= 0) break;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) / 2);
    std::memcpy(out.data() + at, buffer.data(), static_cast<size_t>(n));
  }
  ov_clear(&vf);
  return out;
}

inline ssize_t MpegMemoryRead(void* source, void* out, size_t count) {
  auto* c = static_cast<OggCursor*>(source);
  size_t left = c->bytes->size() - c->at;
  size_t n = count < left ? count : left;
  std::memcpy(out, c->bytes->data() + c->at, n);
  c->at += n;
  return static_cast<ssize_t>(n);
}
inline off_t MpegMemorySeek(void* source, off_t offset, int whence) {
  auto* c = static_cast<OggCursor*>(source);
  return OggSeek(c, offset, whence) == 0 ? static_cast<off_t>(c->at) : static_cast<off_t>(-1);
}

// mpg123_read of the whole file, every frame decoded (no gapless trimming),
// 16-bit at the file's own rate and channel count.
inline std::vector<int16_t> MpegReference(const Bytes& file, int* channels = nullptr, long* rate = nullptr) {
  mpg123_init();
  int error = 0;
  mpg123_handle* h = mpg123_new(nullptr, &error);
  if (h == nullptr) return {};
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  OggCursor cursor{&file, 0};
  mpg123_replace_reader_handle(h, MpegMemoryRead, MpegMemorySeek, nullptr);
  std::vector<int16_t> out;
  if (mpg123_open_handle(h, &cursor) != MPG123_OK) {
    mpg123_delete(h);
    return out;
  }
  std::vector<unsigned char> buffer(16384);
  long r = 0;
  int c = 0;
  int encoding = 0;
  for (;;) {
    size_t done = 0;
    int result = mpg123_read(h, buffer.data(), buffer.size(), &done);
    if (result == MPG123_NEW_FORMAT) {
      mpg123_getformat(h, &r, &c, &encoding);
      continue;
    }
    size_t at = out.size();
    out.resize(at + done / 2);
    std::memcpy(out.data() + at, buffer.data(), done);
    if (result != MPG123_OK) break;
  }
  mpg123_close(h);
  mpg123_delete(h);
  if (channels != nullptr) *channels = c;
  if (rate != nullptr) *rate = r;
  return out;
}

// libmpg123's own length of the file in samples per channel after a full
// scan of its frames (every frame counted, no gapless trimming); -1 when the
// library cannot open it.
inline long MpegReferenceLength(const Bytes& file) {
  mpg123_init();
  int error = 0;
  mpg123_handle* h = mpg123_new(nullptr, &error);
  if (h == nullptr) return -1;
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  OggCursor cursor{&file, 0};
  mpg123_replace_reader_handle(h, MpegMemoryRead, MpegMemorySeek, nullptr);
  long length = -1;
  if (mpg123_open_handle(h, &cursor) == MPG123_OK) {
    if (mpg123_scan(h) == MPG123_OK) length = static_cast<long>(mpg123_length(h));
    mpg123_close(h);
  }
  mpg123_delete(h);
  return length;
}

}  // namespace orrery::fixtures
