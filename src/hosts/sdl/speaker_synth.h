// SPDX-License-Identifier: GPL-2.0-or-later
// The PC speaker as sound-card samples: a square wave rendered from the
// timestamped changes of the speaker. Every change of level is a band-limited
// step placed at its exact moment, so a 2 ms blip lasts 2 ms at any sample
// rate and a tone switched off microseconds after it was switched on is still
// a click. Then a gentle high-pass (~120 Hz) and low-pass (~4.3 kHz), for the
// sound of a small speaker in a PC case. No SDL in here: the audio device
// (audio.cpp) feeds it and pulls from it.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

class SpeakerSynth {
 public:
  static constexpr int kSampleRateHz = 48000;
  static constexpr float kAmplitude = 0.25f;  // the square wave swings +-this: room for the filters' overshoot

  // The speaker changed at `at_sample` on the synth's sample clock (fractions
  // count). Changes come in order of time; one that comes for a moment already
  // rendered happens at the first sample not yet rendered.
  void Change(double at_sample, bool on, uint16_t hz);

  // A second voice beside the timer's: the BIOS's beep, which it makes by
  // toggling the speaker itself, `length` samples from `at_sample`. A beep
  // asked for while one sounds is not started again.
  void Beep(double at_sample, double length, uint16_t hz);
  bool Beeping() const { return beep_on_; }

  // Renders the samples from Position() on and advances it by n.
  void Render(float* out, int n);

  // The next sample that Render gives.
  int64_t Position() const { return position_; }
  // Moves the render position (to keep up with the clock). Changes queued for
  // moments skipped over still happen, at the new position.
  void Seek(int64_t position) { position_ = position; }

  std::size_t QueuedChanges() const { return changes_.size(); }

  // How many samples the band-limited step lags behind its moment.
  static constexpr int kStepDelaySamples = 16;

 private:
  struct Change_ {
    double at;
    bool on;
    uint16_t hz;
  };
  void AddStep(double at, double height);
  void Filter(float* out, int n);

  std::deque<Change_> changes_;
  int64_t position_ = 0;

  // The square wave.
  bool on_ = false;
  double level_ = 0;            // +-kAmplitude while on, 0 when off
  double half_period_ = 0;      // samples
  double next_edge_ = 0;        // sample time of the next flip, while on

  // The beep.
  bool beep_on_ = false;
  double beep_level_ = 0;
  double beep_next_ = 0;  // sample time of its next flip (or its start)
  double beep_end_ = 0;
  double beep_half_ = 0;
  void RenderBeep(double start, double end);

  // Band-limited impulses waiting to be summed up into levels; entry 0 is Position().
  std::vector<double> pending_;
  double sum_ = 0;

  // Filter states.
  double hp_in_ = 0, hp_out_ = 0;
  double lp_x1_ = 0, lp_x2_ = 0, lp_y1_ = 0, lp_y2_ = 0;
};
