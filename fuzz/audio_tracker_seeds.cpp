// Writes the seed corpus of the audio_tracker fuzz target with the tracker
// tests' module writer: MOD files of 4, 6, 8 and 10 channels and S3M files
// with 8- and 16-bit, mono and stereo samples, with and without a pan
// table, each with the effects the players know, and compressed IT sample
// streams of both widths and both schemes. Each seed starts with the choice
// byte.
//
// Usage: audio_tracker_seeds <output folder>
#include <cstdio>
#include <string>

#include "ModuleWriter.h"

using namespace orrery::trackerfixtures;

namespace {

// The target strips this one byte and hands the rest both to the IT sample decoder and to a
// tracker player, so body must be the bare module or stream.
void Write(const std::string& folder, const std::string& name, uint8_t choice, const Bytes& body) {
  Bytes seed = {choice};
  seed.insert(seed.end(), body.begin(), body.end());
  const std::string path = folder + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(seed.data(), 1, seed.size(), f);
  std::fclose(f);
}

// One cell of every effect and parameter edge the players treat apart.
Module EffectTour(bool s3m, int channels) {
  Module m = BusySong(channels, s3m, 2, 3);
  auto& p = m.patterns[1];
  // In MOD, 0xE takes its subcommand from the parameter's high nibble, and 0xF sets the speed
  // below 0x20 and the tempo from there up, so 0x1F and 0x20 stand on both sides of that border.
  const int mod[][2] = {{0, 0x37}, {1, 3},    {2, 3},    {3, 8},    {4, 0x48}, {5, 0x21}, {6, 0x12}, {7, 0x33},
                        {8, 0x80}, {9, 0x02}, {0xA, 5}, {0xC, 40}, {0xE, 0x13}, {0xE, 0x24}, {0xE, 0x43},
                        {0xE, 0x55}, {0xE, 0x60}, {0xE, 0x62}, {0xE, 0x71}, {0xE, 0x88}, {0xE, 0x93}, {0xE, 0xA2},
                        {0xE, 0xB2}, {0xE, 0xC2}, {0xE, 0xD2}, {0xE, 0xE1}, {0xF, 0x20}, {0xF, 0x1F}, {0xF, 0}};
  // S3M numbers its commands by letter from A = 1, so 4 is D and 19 is S, whose high nibble picks
  // a subcommand.
  const int s3[][2] = {{1, 4},     {4, 0x0F}, {4, 0xF0}, {4, 0xFF}, {5, 0xF2}, {6, 0xE3}, {6, 0x20}, {7, 0x10},
                       {8, 0x46},  {9, 0x21}, {10, 0x37}, {11, 0x02}, {12, 0x20}, {15, 0xFF}, {17, 0x23}, {18, 0x45},
                       {19, 0x23}, {19, 0x31}, {19, 0x42}, {19, 0x8C}, {19, 0xA3}, {19, 0xB0}, {19, 0xB2},
                       {19, 0xC2}, {19, 0xD2}, {19, 0xE1}, {20, 0x40}, {21, 0x44}, {22, 0x30}, {24, 0x40}};
  int row = 0;
  if (s3m) {
    for (const auto& e : s3) {
      const int at = row++;
      // row has already moved on, so channel and instrument come from at + 1: with four channels,
      // the cell of row 0 lands in channel 1 with instrument 2.
      Cell& c = At(p, channels, at, row % channels);
      c.note = 48;
      c.instrument = 1 + row % 4;
      c.effect = e[0];
      c.parameter = e[1];
    }
    // The commands that leave the pattern wait in rows 62 and 63, so they cannot cut off the cells
    // above, the last of which is in row 29.
    At(p, channels, 62, 0).effect = 3;
    At(p, channels, 62, 0).parameter = 0x10;
    At(p, channels, 63, 1).effect = 2;
    At(p, channels, 63, 1).parameter = 0;
  } else {
    for (const auto& e : mod) {
      const int at = row++;
      Cell& c = At(p, channels, at, row % channels);
      c.note = 48;
      c.instrument = 1 + row % 4;
      c.effect = e[0];
      c.parameter = e[1];
    }
    // D reads its parameter as decimal digits, so 0x10 means row 10.
    At(p, channels, 62, 0).effect = 0xD;
    At(p, channels, 62, 0).parameter = 0x10;
    At(p, channels, 63, 1).effect = 0xB;
    At(p, channels, 63, 1).parameter = 0;
  }
  return m;
}

// XM cells of every effect and volume-column command the player treats
// apart, over instruments with envelopes.
Module XmEffectTour(int channels, bool linear) {
  Module m = EnvelopeSong(channels, linear, 2, 3);
  auto& p = m.patterns[1];
  // XM goes on past 0xF by letter: 16 is G, 20 is K and 33 is X.
  const int effects[][2] = {{0, 0x37},  {1, 3},     {2, 3},     {3, 8},     {4, 0x48},  {5, 0x21},  {6, 0x12},
                            {7, 0x33},  {8, 0x80},  {9, 0x02},  {0xA, 0x50}, {0xA, 0x05}, {0xB, 9},   {0xC, 40},
                            {0xD, 0x70}, {0xE, 0x13}, {0xE, 0x24}, {0xE, 0x43}, {0xE, 0x58}, {0xE, 0x60}, {0xE, 0x62},
                            {0xE, 0x71}, {0xE, 0x88}, {0xE, 0x93}, {0xE, 0xA2}, {0xE, 0xB2}, {0xE, 0xC2}, {0xE, 0xD2},
                            {0xE, 0xE1}, {0xF, 0x20}, {0xF, 0x1F}, {16, 0x30}, {17, 0x02}, {20, 0},     {21, 12},
                            {25, 0x30}, {25, 0x04}, {27, 0x93}, {29, 0x21}, {33, 0x13}, {33, 0x24}};
  // 0x10 and 0x40 set a volume; the other ten cover the high nibbles 6 to F, each a separate
  // command in XM. The length must match the 12 in row % 12 below.
  const int columns[] = {0x10, 0x40, 0x61, 0x72, 0x83, 0x94, 0xA4, 0xB3, 0xC8, 0xD2, 0xE2, 0xF3};
  int row = 0;
  for (const auto& e : effects) {
    Cell& c = At(p, channels, row, row % channels);
    c.note = 48 + row % 12;
    c.instrument = 1 + row % 5;  // 5 names no instrument
    c.effect = e[0];
    c.parameter = e[1];
    c.volume = columns[row % 12];
    ++row;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  for (int kind = 0; kind < 8; ++kind) {
    const bool sixteen = (kind & 1) != 0;
    const bool second = (kind & 2) != 0;
    const bool stereo = (kind & 4) != 0;
    Sample s;
    s.wave = kind % 3 == 0 ? Wave::kNoise : Wave::kSine;
    s.length = 700 + 300 * kind;
    s.cycle = 29;
    // Kind 7 reaches 20 + 15 * 7 = 125, which fits a signed byte, and 125 * 256 = 32000 still fits
    // 16 bits after the scaling below.
    s.amplitude = 20 + 15 * kind;
    Bytes stream;
    for (int side = 0; side < (stereo ? 2 : 1); ++side) {
      std::vector<int> values = SampleValues(s, side);
      if (sixteen) {
        for (int& v : values) v *= 256;
      }
      // Each side is compressed on its own and appended whole, because the target decodes one side
      // after the other from a single advancing source pointer.
      const Bytes part = ItCompress(values, sixteen ? 16 : 8, second);
      stream.insert(stream.end(), part.begin(), part.end());
    }
    const uint8_t choice = static_cast<uint8_t>((sixteen ? 0x20 : 0) | (second ? 0x40 : 0) | (stereo ? 0x80 : 0));
    Write(out, "it_samples_" + std::to_string(kind), choice, stream);
  }
  for (int channels : {4, 6, 8, 10}) {
    // 0x06 picks the MOD player (bits 0 and 5 clear) and asks for the exact length; 0x18 leaves
    // that off and allows four reads instead of one.
    Write(out, "mod_" + std::to_string(channels), 0x06, WriteMod(EffectTour(false, channels)));
    Write(out, "mod_stream_" + std::to_string(channels), 0x18, WriteMod(BusySong(channels, false, 2, 4)));
  }
  for (int channels : {4, 16}) {
    Module m = EffectTour(true, channels);
    Write(out, "s3m_" + std::to_string(channels), 0x07, WriteS3m(m));
    // m keeps its changes from one file to the next, so the pan-table file also has stereo off and
    // flags 0x40.
    m.stereo = false;
    m.flags = 0x40;
    Write(out, "s3m_mono_" + std::to_string(channels), 0x01, WriteS3m(m));
    m.panTable.assign(32, 0x1F);
    // In S3M orders 254 is a marker to step over and 255 ends the song, so the last entry lies
    // behind the end.
    m.orders = {0, 254, 1, 255, 0};
    Write(out, "s3m_pans_" + std::to_string(channels), 0x1F, WriteS3m(m));
  }
  for (int channels : {4, 16}) {
    Write(out, "xm_linear_" + std::to_string(channels), 0x26, WriteXm(XmEffectTour(channels, true)));
    Write(out, "xm_amiga_" + std::to_string(channels), 0x3E, WriteXm(XmEffectTour(channels, false)));
    Write(out, "xm_plain_" + std::to_string(channels), 0x20, WriteXm(BusySong(channels, false, 2, 3)));
    Module it = ItInstrumentSong(channels, true, 2, 3);
    it.orders = {0, 254, 1, 0};
    it.message = "a song\rmessage";
    it.echo = {0.4f, 0.3f, 0.1f, 0.12f, 0.0f};
    it.itInstruments[1].plugin = 0x81;
    Write(out, "it_instruments_" + std::to_string(channels), 0x27, WriteIt(it));
    it.linear = false;
    for (Sample& s : it.samples) s.compressed = true;
    // Only the first sample gets the second delta stage, so one file mixes both compression
    // schemes.
    it.samples[0].secondDelta = true;
    it.itCompatible = 0x0215;
    Write(out, "it_compressed_" + std::to_string(channels), 0x3F, WriteIt(it));
    Write(out, "it_samples_mode_" + std::to_string(channels), 0x21, WriteIt(BusySong(channels, true, 2, 3)));
  }
  return 0;
}
