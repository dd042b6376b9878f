// Measurements of recorded sound: where it is loud, and at which pitch.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace qb::test {

struct Span {
  std::size_t first;
  std::size_t last;
};

// From the first to the last sample whose magnitude exceeds `threshold`.
std::optional<Span> loud_span(const std::vector<float>& samples, float threshold,
                              std::size_t from = 0);

// The loud stretches from `from` on: samples whose magnitude exceeds
// `threshold`, with quieter gaps of up to `max_gap` samples inside one stretch
// (a tone crosses zero many times a millisecond, and a busy sound server may
// pause a playback for a moment).
std::vector<Span> loud_stretches(const std::vector<float>& samples, float threshold,
                                 std::size_t max_gap, std::size_t from = 0);

float peak(const std::vector<float>& samples);
// The level that all but `share` of the samples stay at or under: a sound's
// loudness, which a click of a few samples (where a busy server paused the
// playback) does not raise as it raises the peak.
float held_peak(const std::vector<float>& samples, double share);

// Amplitude of the `frequency` component over [from, to) (Goertzel).
double tone_amplitude(const std::vector<float>& samples, std::size_t from, std::size_t to,
                      double frequency, double rate);

// The strongest frequency between `low` and `high` Hz over [from, to).
double dominant_frequency(const std::vector<float>& samples, std::size_t from, std::size_t to,
                          double rate, double low = 50.0, double high = 5000.0);

// The samples with every run of at least 1 ms at or below `threshold` taken
// out: what is left is the sound itself, whatever pauses a busy sound server
// put into it (a tone's zero crossings are far shorter and stay).
std::vector<float> without_silences(const std::vector<float>& samples, float threshold,
                                    double rate);

// How long the samples sound above `threshold`, pauses not counted (the
// length of what `without_silences` leaves).
double sounded_seconds(const std::vector<float>& samples, float threshold, double rate);

// How much of `expected` is heard as it is, whatever the loudness: `expected`
// (one rate with `heard`) is cut into pieces of `piece` samples, each is
// matched against `heard` at its own place shifted by up to `max_offset`
// samples either way by normalised cross-correlation (1 the same shape, about
// 0 unrelated), and the share of pieces matching above `threshold` is
// returned. The first and the last piece are left out: that is where a sound
// server's resampler smears a sound's onset and end. A busy server drops a
// stretch of a playback now and then, and what follows is heard that much
// earlier: each piece is looked for up to four pieces further back as well,
// from where the last piece heard alike was found.
double share_heard_alike(const std::vector<float>& heard, const std::vector<float>& expected,
                         std::size_t piece, std::size_t max_offset, double threshold);

// The amplitude of `frequency` in each consecutive window of `window_seconds`
// (Hann-weighted, so a strong neighbouring tone does not leak in).
std::vector<double> tone_envelope(const std::vector<float>& samples, double frequency, double rate,
                                  double window_seconds);

}  // namespace qb::test
