#include "ContentSoundSynthesis.h"

#include <algorithm>
#include <cmath>


namespace orrery {

namespace {

constexpr double kPi = 3.14159265358979323846;

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutText(std::vector<uint8_t>& out, const char* text) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(text[i]));
}

// A knock: a sine gliding from 220 Hz down to 110 Hz under a fast decay,
// with a few milliseconds of noise at the start for the hit.
void Bounce(std::vector<double>& out, int32_t rate) {
  uint32_t noise = 0x2545f491u;
  double phase = 0.0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double frequency = 110.0 + 110.0 * std::exp(-t / 0.03);
    phase += 2.0 * kPi * frequency / rate;
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
    const double hit = t < 0.004 ? white * (1.0 - t / 0.004) * 0.5 : 0.0;
    out[i] = 0.8 * std::exp(-t / 0.035) * std::sin(phase) + hit;
  }
}

// Low noise: white noise through two one-pole low-passes, its ends faded
// across each other so that the loop has no seam.
void Ambience(std::vector<double>& out, int32_t rate) {
  uint32_t noise = 0x9e3779b9u;
  const double a = 1.0 - std::exp(-2.0 * kPi * 300.0 / rate);
  double s1 = 0.0, s2 = 0.0;
  // Run in: the filters settle before the kept part starts.
  const size_t lead = static_cast<size_t>(rate / 10);
  const size_t seam = std::min(out.size() / 4, static_cast<size_t>(rate / 4));
  std::vector<double> raw(out.size() + seam + lead);
  for (double& v : raw) {
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
    s1 += a * (white - s1);
    s2 += a * (s1 - s2);
    v = s2;
  }
  double peak = 1e-9;
  for (size_t i = lead; i < raw.size(); ++i) peak = std::max(peak, std::fabs(raw[i]));
  for (size_t i = 0; i < out.size(); ++i) {
    double v = raw[lead + i];
    // The samples after the end fade out over the start as it fades in.
    if (i < seam) {
      const double w = static_cast<double>(i) / static_cast<double>(seam);
      v = v * w + raw[lead + out.size() + i] * (1.0 - w);
    }
    out[i] = 0.3 * v / peak;
  }
}

}  // namespace

bool SynthesizeSound(const std::string& kind, double seconds, int32_t rate, std::vector<uint8_t>& wave,
                     std::string& error) {
  if (!(seconds > 0.0 && seconds <= kSynthMaxSeconds)) {
    error = "the length must lie in (0, 30] seconds";
    return false;
  }
  if (rate < kSynthMinRate || rate > kSynthMaxRate) {
    error = "the rate must lie in 8000..96000";
    return false;
  }
  std::vector<double> samples(std::max<size_t>(1, static_cast<size_t>(seconds * rate)));
  if (kind == "bounce") {
    Bounce(samples, rate);
  } else if (kind == "ambience") {
    Ambience(samples, rate);
  } else {
    error = "the kind must be \"bounce\" or \"ambience\"";
    return false;
  }
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  wave.clear();
  wave.reserve(44 + static_cast<size_t>(dataBytes));
  PutText(wave, "RIFF");
  Put(wave, 36 + dataBytes, 4);
  PutText(wave, "WAVE");
  PutText(wave, "fmt ");
  Put(wave, 16, 4);
  Put(wave, 1, 2);  // PCM
  Put(wave, 1, 2);  // mono
  Put(wave, static_cast<uint32_t>(rate), 4);
  Put(wave, static_cast<uint32_t>(rate) * 2u, 4);
  Put(wave, 2, 2);
  Put(wave, 16, 2);
  PutText(wave, "data");
  Put(wave, dataBytes, 4);
  for (double v : samples) {
    const int32_t s = static_cast<int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
    wave.push_back(static_cast<uint8_t>(s & 0xff));
    wave.push_back(static_cast<uint8_t>((s >> 8) & 0xff));
  }
  return true;
}

}  // namespace orrery
