/*
 * Turns eight speaker levels into a gain matrix with one row per speaker and one column per source
 * channel. BuildSpeakerMatrix reduces the mode code, has PlaceSourceColumns record which column
 * holds each named channel, and then applies either a simple rule chosen by layout or the Fill
 * function of the mode. The Fill functions write through Writer::Put, which skips channels the
 * source lacks, so one list of writes can serve several channel counts. Cells that get no write
 * stay 0 because the matrix is cleared first.
 */
#include "audio/engine/mix/SpeakerMatrix.h"

#include <cmath>

namespace orrery {
namespace {

// Named source channels; their column depends on the count and layout.
enum Named : int32_t { FL = 0, FR, C, LFE, SL, SR, BL, BR, kNamedCount };
constexpr int32_t kMono = FL;    // the single channel of a mono source
constexpr int32_t kLeft = FL;    // stereo sources
constexpr int32_t kRight = FR;

// Speaker rows of each layout.
enum Speaker : int32_t { sFL = 0, sFR = 1, sC = 2, sLFE = 3 };

// Folds codes that share a speaker set, so the code below tests only modes 1 to 6. A reduced code
// maps to itself, which makes a second call harmless: 7 becomes 5 and stays 5.
int32_t NormalisedMode(int32_t mode) {
  switch (mode) {
    case 1000: return 2;
    case 7: return 5;
    case 8: return 6;
    default: return mode;
  }
}

// Rows lie one after another, sources floats each: speaker 2, column 1 of a six-channel source is
// matrix[2 * 6 + 1], element 13. Put assigns rather than adds, so a second write to a cell
// replaces the first.
struct Writer {
  float* matrix;
  int32_t sources;
  int32_t column[kNamedCount];  // column of each named channel, -1 when absent

  void Put(int32_t speaker, int32_t named, float gain) {
    const int32_t j = column[named];
    if (j >= 0) matrix[speaker * sources + j] = gain;
  }
};


// The levels of the eight named channels, in the order of their names.
struct Levels {
  float a, b, c, d, e, f, g, h;
};
constexpr float K = kFoldGeneral, K2 = kFoldLowAndSurround, K3 = kFoldCentreOnly, K4 = kFoldBackIntoTwo;

// Where each named channel of an n-channel source sits.
void PlaceSourceColumns(Writer* w, int32_t n, int32_t layout, int32_t mode) {
  // Counts other than 1, 2, 4, 6 and 8 leave each column at -1, and Put then writes nothing.
  if (n == 1) {
    w->column[kMono] = 0;
  } else if (n == 2) {
    w->column[kLeft] = 0;
    w->column[kRight] = 1;
  } else if (n == 4) {
    w->column[FL] = 0;
    w->column[FR] = 1;
    w->column[SL] = 2;
    w->column[SR] = 3;
  } else if (n == 6 && layout == kSourceLayoutCentreSecond && mode != 1) {
    w->column[FL] = 0;
    w->column[C] = 1;
    w->column[FR] = 2;
    w->column[SL] = 3;
    w->column[SR] = 4;
    w->column[LFE] = 5;
  } else if (n == 6 || n == 8) {
    for (int32_t k = 0; k < n; ++k) w->column[k] = k;
  }
}

// Adds the levels as weighted squares and takes the root; with c and e at 0 the result is the
// magnitude of a.
float PowerLeft(const Levels& l) { return std::sqrt(l.a * l.a + K * l.c * l.c + K2 * l.e * l.e); }
float PowerRight(const Levels& l) { return std::sqrt(l.b * l.b + K * l.c * l.c + K2 * l.f * l.f); }

// Mode 1: one speaker.
void FillMono(Writer& w, const Levels& levels, int32_t n) {
  const auto [a, b, c, d, e, f, g, h] = levels;
  switch (n) {
    case 1: w.Put(0, kMono, PowerLeft(levels)); break;
    case 2:
      w.Put(0, kLeft, PowerLeft(levels));
      w.Put(0, kRight, std::sqrt(b * b + K * c * c + K2 * e * e));
      break;
    case 4:
      w.Put(0, FL, a);
      w.Put(0, SL, e * K);
      break;
    default: {
      // Only 6 and 8 channels arrive here, because the caller turns other counts away; a count
      // above 8 would read past this array.
      const float all[kNamedCount] = {a, b, c, d, e, f, g, h};
      for (int32_t k = 0; k < n; ++k) w.Put(0, k, all[k]);
    }
  }
}

// Mode 2: two speakers.
void FillStereo(Writer& w, const Levels& levels, int32_t n) {
  const auto [a, b, c, d, e, f, g, h] = levels;
  if (n <= 2) {
    w.Put(0, kLeft, PowerLeft(levels));
    // A mono source has no kRight column, so Put would drop that write and leave the second
    // speaker silent.
    w.Put(1, n == 1 ? kMono : kRight, PowerRight(levels));
  } else {
    // Serves 4, 6 and 8 channels. With four, the centre, low-frequency and back writes fall away;
    // with six, only the back ones do.
    w.Put(0, FL, a);
    w.Put(0, C, c * K);
    w.Put(0, LFE, d * K);
    w.Put(0, SL, e * K);
    w.Put(0, BL, g * K4);
    w.Put(1, FR, b);
    w.Put(1, C, c * K);
    w.Put(1, LFE, d * K);
    w.Put(1, SR, f * K);
    w.Put(1, BR, h * K4);
  }
}

// Mode 3: four speakers.
void FillQuad(Writer& w, const Levels& levels, int32_t n) {
  const auto [a, b, c, d, e, f, g, h] = levels;
  // This mode needs its own row names: rows 2 and 3 are the rear pair here, not sC and sLFE.
  enum { qFL = 0, qFR = 1, qRL = 2, qRR = 3 };
  if (n == 1) {
    w.Put(qFL, kMono, a + c);
    w.Put(qFR, kMono, b + c);
    w.Put(qRL, kMono, e);
    w.Put(qRR, kMono, f);
  } else if (n == 2) {
    w.Put(qFL, kLeft, a);
    w.Put(qFR, kRight, b);
    w.Put(qRL, kLeft, e);
    w.Put(qRR, kRight, f);
  } else if (n == 4) {
    w.Put(qFL, FL, a);
    w.Put(qFR, FR, b);
    w.Put(qRL, SL, e * K);
    w.Put(qRR, SR, f * K);
  } else {
    // The low-frequency channel is spread over all four speakers, and each back channel goes to
    // the front and rear speaker of its side. Six-channel sources have no back columns, so those
    // writes are skipped.
    w.Put(qFL, FL, a);
    w.Put(qFL, C, c * K);
    w.Put(qFL, LFE, d * K2);
    w.Put(qFL, BL, g * K);
    w.Put(qFR, FR, b);
    w.Put(qFR, C, c * K);
    w.Put(qFR, LFE, d * K2);
    w.Put(qFR, BR, h * K);
    w.Put(qRL, LFE, d * K2);
    w.Put(qRL, SL, e);
    w.Put(qRL, BL, g * K);
    w.Put(qRR, LFE, d * K2);
    w.Put(qRR, SR, f);
    w.Put(qRR, BR, h * K);
  }
}

// Modes 4 and 5: five speakers, and a low-frequency one with lfe.
void FillFiveOne(Writer& w, const Levels& levels, int32_t n, bool lfe) {
  const auto [a, b, c, d, e, f, g, h] = levels;
  // Mode 4 has no low-frequency speaker: its surround rows come first.
  const int32_t sSL = lfe ? 4 : 3, sSR = lfe ? 5 : 4;
  if (n == 1) {
    w.Put(sFL, kMono, a);
    w.Put(sFR, kMono, b);
    w.Put(sC, kMono, c);
    // Without this test mode 4 would go wrong: its row 3 is the left surround speaker, and the
    // low-frequency level would land there.
    if (lfe) w.Put(sLFE, kMono, d);
    w.Put(sSL, kMono, e);
    w.Put(sSR, kMono, f);
  } else if (n == 2 || n == 4) {
    // A stereo source feeds the surround speakers from its two front columns, while a four-channel
    // source uses its own surround pair.
    const int32_t l = n == 2 ? kLeft : FL, r = n == 2 ? kRight : FR;
    const int32_t sl = n == 2 ? kLeft : SL, sr = n == 2 ? kRight : SR;
    w.Put(sFL, l, a);
    w.Put(sFR, r, b);
    w.Put(sC, l, c * K);
    w.Put(sC, r, c * K);
    if (lfe) {
      w.Put(sLFE, l, d * K);
      w.Put(sLFE, r, d * K);
    }
    w.Put(sSL, sl, e);
    w.Put(sSR, sr, f);
  } else {
    w.Put(sFL, FL, a);
    w.Put(sFR, FR, b);
    w.Put(sC, C, c);
    if (lfe) w.Put(sLFE, LFE, d);
    w.Put(sSL, SL, e);
    w.Put(sSR, SR, f);
    w.Put(sFL, BL, g * K);
    w.Put(sFR, BR, h * K);
    w.Put(sSL, BL, g * K);
    w.Put(sSR, BR, h * K);
  }
}

// Mode 6: eight speakers.
void FillSevenOne(Writer& w, const Levels& levels, int32_t n) {
  const auto [a, b, c, d, e, f, g, h] = levels;
  enum { sSL = 4, sSR = 5, sBL = 6, sBR = 7 };
  if (n == 1) {
    const float all[kNamedCount] = {a, b, c, d, e, f, g, h};
    for (int32_t s = 0; s < 8; ++s) w.Put(s, kMono, all[s]);
  } else if (n == 2) {
    w.Put(sFL, kLeft, a);
    w.Put(sFR, kRight, b);
    w.Put(sC, kLeft, c * K);
    w.Put(sC, kRight, c * K);
    w.Put(sLFE, kLeft, d * K);
    w.Put(sLFE, kRight, d * K);
    w.Put(sSL, kLeft, e);
    w.Put(sSR, kRight, f);
    w.Put(sBL, kLeft, g);
    w.Put(sBR, kRight, h);
  } else if (n == 4) {
    w.Put(sFL, FL, a);
    w.Put(sFR, FR, b);
    w.Put(sC, FL, c * K);
    w.Put(sC, FR, c * K);
    w.Put(sLFE, FL, d * K);
    w.Put(sLFE, FR, d * K);
    w.Put(sSL, SL, e * K);
    w.Put(sSR, SR, f * K);
    w.Put(sBL, SL, g * K);
    w.Put(sBR, SR, h * K);
  } else if (n == 6) {
    w.Put(sFL, FL, a);
    w.Put(sFR, FR, b);
    w.Put(sC, C, c);
    w.Put(sLFE, LFE, d);
    w.Put(sSL, SL, e);
    w.Put(sSR, SR, f);
    // The source has no back channels, so each back speaker is fed by the front and the surround
    // channel of its side.
    w.Put(sBL, FL, g * K);
    w.Put(sBL, SL, g * K);
    w.Put(sBR, FR, h * K);
    w.Put(sBR, SR, h * K);
  } else {
    const float all[kNamedCount] = {a, b, c, d, e, f, g, h};
    // One index serves as both speaker row and named channel, which works only while the two
    // orders agree.
    for (int32_t s = 0; s < 8; ++s) w.Put(s, s, all[s]);
  }
}

}  // namespace

int32_t SpeakerCountOfMode(int32_t speakerMode) {
  switch (NormalisedMode(speakerMode)) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 5;
    case 5: return 6;
    case 6: return 8;
    default: return 0;
  }
}

// Returning kAudioOk does not mean a matrix was built: producedRows of 0 says that matrix was left
// untouched, so callers must look at both. When one is built, producedRows receives
// sourceChannels. An unknown mode or a channel count below 1 is answered this way before levels
// and matrix are checked.
AudioResult BuildSpeakerMatrix(const float* levels, int32_t speakerMode, int32_t sourceChannels,
                               int32_t layout, float* matrix, int32_t matrixCapacity,
                               int32_t* producedRows) {
  if (producedRows == nullptr) return kAudioInvalidArgument;
  *producedRows = 0;
  const int32_t mode = NormalisedMode(speakerMode);
  const int32_t speakers = SpeakerCountOfMode(mode);
  if (speakers == 0 || sourceChannels <= 0) return kAudioOk;
  // The product is taken in 64 bits so that it cannot overflow, and passing the test also keeps
  // the 32-bit product in clear within range. Mode 5 with 3 channels needs a capacity of 18.
  if (levels == nullptr || matrix == nullptr || matrixCapacity < 0 ||
      static_cast<int64_t>(speakers) * sourceChannels > matrixCapacity)
    return kAudioInvalidArgument;

  const Levels named{levels[kLevelFrontLeft],    levels[kLevelFrontRight],   levels[kLevelCentre],
                     levels[kLevelLowFrequency], levels[kLevelSurroundLeft], levels[kLevelSurroundRight],
                     levels[kLevelBackLeft],     levels[kLevelBackRight]};
  const int32_t n = sourceChannels;
  const bool standardCount = n == 1 || n == 2 || n == 4 || n == 6 || n == 8;

  auto clear = [&] {
    for (int32_t k = 0; k < speakers * n; ++k) matrix[k] = 0.0f;
  };

  Writer w{matrix, n, {-1, -1, -1, -1, -1, -1, -1, -1}};
  PlaceSourceColumns(&w, n, layout, mode);
  // Handled ahead of the layout rules, so layout has no effect with a single speaker.
  if (mode == 1) {
    if (!standardCount) return kAudioOk;
    clear();
    FillMono(w, named, n);
    *producedRows = n;
    return kAudioOk;
  }

  if (layout == kSourceLayoutCentreOnly) {
    clear();
    for (int32_t j = 0; j < n; ++j) {
      // Modes 2 and 3 have no centre speaker, so the centre level goes to both front speakers,
      // scaled by K3.
      if (mode >= 4) {
        matrix[sC * n + j] = named.c;
      } else {
        matrix[sFL * n + j] = named.c * K3;
        matrix[sFR * n + j] = named.c * K3;
      }
    }
    *producedRows = n;
    return kAudioOk;
  }

  // Even columns go to the left front speaker and odd ones to the right, so three channels put 0
  // and 2 left and 1 right. Sources above eight channels come here whatever their layout, since
  // there are only eight channel names.
  if (layout == kSourceLayoutAlternatingPairs || n > 8) {
    clear();
    for (int32_t j = 0; j < n; ++j) matrix[(j % 2 == 0 ? sFL : sFR) * n + j] = j % 2 == 0 ? named.a : named.b;
    *producedRows = n;
    return kAudioOk;
  }

  // Catches 3, 5 and 7 channels, which have no column placement; the return comes before clear, so
  // the caller's matrix keeps its contents.
  if (!standardCount) return kAudioOk;
  clear();
  switch (mode) {
    case 2: FillStereo(w, named, n); break;
    case 3: FillQuad(w, named, n); break;
    case 4:
    case 5: FillFiveOne(w, named, n, mode == 5); break;
    case 6: FillSevenOne(w, named, n); break;
    default: break;
  }
  *producedRows = n;
  return kAudioOk;
}

}  // namespace orrery
