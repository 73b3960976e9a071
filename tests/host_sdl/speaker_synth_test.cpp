// SPDX-License-Identifier: GPL-2.0-or-later
// The speaker's sound as samples: what a blip, a tone and a click sound like.
#include "hosts/sdl/speaker_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kRate = SpeakerSynth::kSampleRateHz;
constexpr double kSamplesPerMs = kRate / 1000;

std::vector<float> RenderAll(SpeakerSynth& s, int n, int block = 512) {
  std::vector<float> out(n);
  for (int i = 0; i < n; i += block) s.Render(out.data() + i, std::min(block, n - i));
  return out;
}

float Peak(const std::vector<float>& x) {
  float p = 0;
  for (float v : x) p = std::max(p, std::fabs(v));
  return p;
}

// First and last sample louder than `fraction` of the peak.
void Extent(const std::vector<float>& x, double fraction, int& first, int& last) {
  float limit = static_cast<float>(Peak(x) * fraction);
  first = -1;
  last = -1;
  for (int i = 0; i < int(x.size()); ++i)
    if (std::fabs(x[i]) > limit) {
      if (first < 0) first = i;
      last = i;
    }
}

TEST(SpeakerSynth, SilenceWithoutChanges) {
  SpeakerSynth s;
  EXPECT_EQ(Peak(RenderAll(s, 4800)), 0.0f);
}

TEST(SpeakerSynth, BlipOfTwoMillisecondsLastsAboutTwoMilliseconds) {
  for (int blip_ms : {2, 10}) {
    SpeakerSynth s;
    double start = 4800.25;  // between two samples, as any real moment is
    s.Change(start, true, 1000);
    s.Change(start + blip_ms * kSamplesPerMs, false, 0);
    std::vector<float> out = RenderAll(s, 48000);
    int first = 0, last = 0;
    Extent(out, 0.2, first, last);
    ASSERT_GE(first, 0);
    double heard_ms = (last - first) / kSamplesPerMs;
    EXPECT_NEAR(heard_ms, blip_ms, 0.5) << blip_ms << " ms blip";
    // Placed where it happened, give or take the step's fixed lag.
    EXPECT_NEAR(first - start, SpeakerSynth::kStepDelaySamples, 4);
  }
}

// Upward zero crossings in out[from, to): the average distance between them.
double AveragePeriod(const std::vector<float>& out, int from, int to) {
  std::vector<double> ups;
  for (int i = from + 1; i < to; ++i)
    if (out[i - 1] < 0 && out[i] >= 0)
      ups.push_back(i - 1 + out[i - 1] / (out[i - 1] - out[i]));  // where it crosses, between samples
  if (ups.size() < 2) return 0;
  return (ups.back() - ups.front()) / double(ups.size() - 1);
}

TEST(SpeakerSynth, ToneHasThePitchOfTheTimer) {
  struct ToneCase {
    uint16_t hz;
    double period_samples;  // 48000 over 1193182 / floor(1193182 / hz)
  };
  const ToneCase cases[] = {{440, 109.07}, {1000, 48.0}, {131, 366.4}, {3000, 16.0}};
  for (const ToneCase& c : cases) {
    SpeakerSynth s;
    s.Change(100.5, true, c.hz);
    std::vector<float> out = RenderAll(s, 48000);
    EXPECT_NEAR(AveragePeriod(out, 4800, 48000), c.period_samples, 0.1) << c.hz << " Hz";
    // A tone that goes on is a steady sound, not a click.
    float late = Peak(std::vector<float>(out.begin() + 40000, out.end()));
    EXPECT_GT(late, 0.2f) << c.hz << " Hz";
  }
}

TEST(SpeakerSynth, OnAndOffMicrosecondsApartIsStillAClick) {
  for (double apart_us : {1.0, 5.0, 20.0}) {
    SpeakerSynth s;
    s.Change(1000.3, true, 500);
    s.Change(1000.3 + apart_us * kRate / 1e6, false, 0);
    std::vector<float> out = RenderAll(s, 4800);
    EXPECT_GT(Peak(out), 0.001f) << apart_us << " us";
    // and a short one: it dies away within a few milliseconds
    EXPECT_LT(Peak(std::vector<float>(out.begin() + 1000 + 480, out.end())), Peak(out) / 10)
        << apart_us << " us";
  }
  // Switched off without having been on: nothing to hear.
  SpeakerSynth quiet;
  quiet.Change(1000, false, 0);
  EXPECT_EQ(Peak(RenderAll(quiet, 4800)), 0.0f);
}

TEST(SpeakerSynth, SoundDiesAwayAfterTheToneEnds) {
  SpeakerSynth s;
  s.Change(10, true, 200);
  s.Change(10 + 0.3 * kRate, false, 0);
  std::vector<float> out = RenderAll(s, 48000);
  float after = Peak(std::vector<float>(out.begin() + int(0.4 * kRate), out.end()));
  EXPECT_LT(after, 1e-4f);
  EXPECT_LE(Peak(out), 1.0f);  // never clips
}

TEST(SpeakerSynth, TheBiosBeepSoundsItsLengthAtItsPitchBesideATone) {
  const double start = 2400.5, length = 0.125 * kRate;
  struct BeepCase {
    bool tone_under_it;
  } cases[] = {{false}, {true}};
  for (const BeepCase& c : cases) {
    SpeakerSynth s;
    if (c.tone_under_it) s.Change(10, true, 131);
    s.Beep(start, length, 1536);
    s.Beep(start + 100, length, 1536);  // asked again meanwhile: not started anew
    std::vector<float> out = RenderAll(s, 24000);
    EXPECT_FALSE(s.Beeping());
    if (!c.tone_under_it) {
      int first = 0, last = 0;
      Extent(out, 0.1, first, last);
      EXPECT_NEAR(first, start, 48);
      EXPECT_NEAR(last, start + length, 96);
      EXPECT_NEAR(AveragePeriod(out, int(start) + 480, int(start + length) - 480), kRate / 1536, 0.5);
    }
    // The tone goes on after the beep as before it.
    std::vector<float> after(out.begin() + int(start + length) + 960, out.end());
    if (c.tone_under_it)
      EXPECT_GT(Peak(after), 0.2f);
    else
      EXPECT_LT(Peak(after), 1e-3f);
  }
}

TEST(SpeakerSynth, BlockSizeDoesNotChangeTheSound) {
  auto play = [](int block) {
    SpeakerSynth s;
    s.Change(333.3, true, 440);
    s.Change(2000.7, true, 880);  // a new pitch while sounding
    s.Change(5123.9, false, 0);
    s.Change(5200.1, true, 2000);
    s.Change(5201.0, false, 0);
    return RenderAll(s, 9600, block);
  };
  std::vector<float> whole = play(9600), small = play(37), odd = play(511);
  ASSERT_EQ(whole.size(), small.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    ASSERT_NEAR(whole[i], small[i], 1e-6) << "sample " << i;
    ASSERT_NEAR(whole[i], odd[i], 1e-6) << "sample " << i;
  }
}

TEST(SpeakerSynth, LateChangeHappensAtOnceAndIsNotLost) {
  SpeakerSynth s;
  std::vector<float> first(1000);
  s.Render(first.data(), 1000);
  s.Change(200, true, 1000);  // a moment already rendered
  std::vector<float> second = RenderAll(s, 4800);
  EXPECT_GT(Peak(second), 0.2f);
  EXPECT_EQ(s.QueuedChanges(), 0u);
}

TEST(SpeakerSynth, ChangesSkippedBySeekStillHappen) {
  SpeakerSynth s;
  s.Change(100, true, 1000);
  s.Change(200, false, 0);
  s.Change(300, true, 500);
  s.Seek(10000);
  std::vector<float> out = RenderAll(s, 4800);
  // The last of them wins: the 500 Hz tone sounds.
  EXPECT_NEAR(AveragePeriod(out, 1000, 4800), 96.0, 0.2);
}

TEST(SpeakerSynth, HighPitchBeyondHearingStaysQuietAndFinite) {
  SpeakerSynth s;
  s.Change(10, true, 30000);  // above half the sample rate
  std::vector<float> out = RenderAll(s, 9600);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  EXPECT_LT(Peak(std::vector<float>(out.begin() + 2400, out.end())), 0.05f);
}

}  // namespace
