// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/sdl/speaker_synth.h"

#include <array>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTimerHz = 1193182;  // the PC's timer chip, which divides down to the tone
constexpr double kHighPassHz = 120;
constexpr double kLowPassHz = 4300;

// The band-limited impulse, as a table: kPhases fractional positions of
// kTaps taps each, every row summing to 1, so that adding a row up sample by
// sample makes a step of exactly 1.
constexpr int kTaps = 2 * SpeakerSynth::kStepDelaySamples;
constexpr int kPhases = 64;
constexpr double kCutoff = 0.45;  // of the sample rate: just below half of it

using ImpulseTable = std::array<std::array<double, kTaps>, kPhases + 1>;

ImpulseTable MakeImpulses() {
  ImpulseTable t{};
  constexpr double half = kTaps / 2.0;
  for (int p = 0; p <= kPhases; ++p) {
    double frac = double(p) / kPhases;
    double sum = 0;
    for (int j = 0; j < kTaps; ++j) {
      double x = j - half + 1 - frac;  // distance from the impulse's centre, in samples
      double sinc = x == 0 ? 1 : std::sin(2 * kPi * kCutoff * x) / (2 * kPi * kCutoff * x);
      double w = std::fabs(x) >= half ? 0
                                      : 0.42 + 0.5 * std::cos(kPi * x / half) +
                                            0.08 * std::cos(2 * kPi * x / half);  // Blackman
      t[p][j] = sinc * w;
      sum += t[p][j];
    }
    for (int j = 0; j < kTaps; ++j) t[p][j] /= sum;
  }
  return t;
}

const ImpulseTable& Impulses() {
  static const ImpulseTable table = MakeImpulses();
  return table;
}

// The timer counts down from a whole divisor, so the tone is 1193182 Hz over
// that divisor, not quite the asked one; ToneOn never asks for 18 Hz or less.
double HalfPeriodSamples(uint16_t hz) {
  double divisor = std::floor(kTimerHz / (hz ? hz : 1));
  if (divisor < 1) divisor = 1;
  if (divisor > 65535) divisor = 65535;
  return divisor / kTimerHz * SpeakerSynth::kSampleRateHz / 2;
}

// One-pole high-pass and a Butterworth biquad low-pass, by the bilinear transform.
struct Coefficients {
  double hp_a;
  double lp_b0, lp_b1, lp_b2, lp_a1, lp_a2;
};

Coefficients MakeCoefficients() {
  Coefficients c{};
  double dt = 1.0 / SpeakerSynth::kSampleRateHz;
  double rc = 1 / (2 * kPi * kHighPassHz);
  c.hp_a = rc / (rc + dt);
  double k = std::tan(kPi * kLowPassHz / SpeakerSynth::kSampleRateHz);
  double q = std::sqrt(0.5);
  double norm = 1 / (1 + k / q + k * k);
  c.lp_b0 = k * k * norm;
  c.lp_b1 = 2 * c.lp_b0;
  c.lp_b2 = c.lp_b0;
  c.lp_a1 = 2 * (k * k - 1) * norm;
  c.lp_a2 = (1 - k / q + k * k) * norm;
  return c;
}

const Coefficients& Filters() {
  static const Coefficients c = MakeCoefficients();
  return c;
}

}  // namespace

void SpeakerSynth::Change(double at_sample, bool on, uint16_t hz) {
  changes_.push_back({at_sample, on, hz});
}

void SpeakerSynth::Beep(double at_sample, double length, uint16_t hz) {
  if (beep_on_) return;
  beep_on_ = true;
  beep_level_ = 0;
  beep_next_ = at_sample;
  beep_end_ = at_sample + length;
  beep_half_ = HalfPeriodSamples(hz);
}

void SpeakerSynth::RenderBeep(double start, double end) {
  while (beep_on_) {
    double at = std::max(beep_next_, start);
    if (at >= end) return;
    if (beep_next_ >= beep_end_) {
      AddStep(at, -beep_level_);
      beep_level_ = 0;
      beep_on_ = false;
      return;
    }
    double step = beep_level_ == 0 ? kAmplitude : -2 * beep_level_;
    AddStep(at, step);
    beep_level_ += step;
    beep_next_ = std::min(beep_next_ + beep_half_, beep_end_);
  }
}

void SpeakerSynth::AddStep(double at, double height) {
  double offset = at - double(position_);
  if (offset < 0) offset = 0;
  auto whole = static_cast<std::size_t>(offset);
  int phase = static_cast<int>(std::lround((offset - double(whole)) * kPhases));
  const auto& row = Impulses()[phase];
  if (pending_.size() < whole + kTaps) pending_.resize(whole + kTaps, 0.0);
  for (int j = 0; j < kTaps; ++j) pending_[whole + j] += height * row[j];
}

void SpeakerSynth::Render(float* out, int n) {
  const double end = double(position_ + n);
  const double start = double(position_);
  for (;;) {
    double change_at = changes_.empty() ? end : std::max(changes_.front().at, start);
    double edge_at = on_ ? std::max(next_edge_, start) : end;
    if (change_at >= end && edge_at >= end) break;
    if (on_ && edge_at <= change_at) {
      // The square wave flips; a new pitch has taken effect at the flip before.
      AddStep(edge_at, -2 * level_);
      level_ = -level_;
      next_edge_ = edge_at + half_period_;
      continue;
    }
    Change_ c = changes_.front();
    changes_.pop_front();
    if (c.on) {
      if (!on_) {
        // The timer's output starts high when the speaker is let through.
        on_ = true;
        level_ = kAmplitude;
        AddStep(change_at, kAmplitude);
        half_period_ = HalfPeriodSamples(c.hz);
        next_edge_ = change_at + half_period_;
      } else {
        // A new divisor is taken up at the end of the half-wave under way.
        half_period_ = HalfPeriodSamples(c.hz);
      }
    } else if (on_) {
      // The cone falls back to rest.
      AddStep(change_at, -level_);
      level_ = 0;
      on_ = false;
    }
  }

  RenderBeep(start, end);

  if (pending_.size() < static_cast<std::size_t>(n)) pending_.resize(n, 0.0);
  for (int i = 0; i < n; ++i) {
    sum_ += pending_[i];
    out[i] = static_cast<float>(sum_);
  }
  pending_.erase(pending_.begin(), pending_.begin() + n);
  position_ += n;
  // Rounding must not leave a constant offset behind once all is quiet.
  if (!on_ && !beep_on_ && pending_.empty()) sum_ = 0;
  Filter(out, n);
}

void SpeakerSynth::Filter(float* out, int n) {
  const Coefficients& c = Filters();
  for (int i = 0; i < n; ++i) {
    double x = out[i];
    double hp = c.hp_a * (hp_out_ + x - hp_in_);
    hp_in_ = x;
    hp_out_ = hp;
    double y = c.lp_b0 * hp + c.lp_b1 * lp_x1_ + c.lp_b2 * lp_x2_ - c.lp_a1 * lp_y1_ -
               c.lp_a2 * lp_y2_;
    lp_x2_ = lp_x1_;
    lp_x1_ = hp;
    lp_y2_ = lp_y1_;
    lp_y1_ = y;
    // Keep the filters out of denormal numbers in long silences.
    if (std::fabs(y) < 1e-20) y = 0;
    out[i] = static_cast<float>(y);
  }
}
