/*
 * Measures float sample buffers for sound tests. It finds loud spans and stretches against a
 * magnitude threshold and peak levels, and it measures one frequency's amplitude with a Goertzel
 * recursion or as a windowed envelope. dominant_frequency scans tone_amplitude over a frequency
 * grid, and sounded_seconds is built on without_silences. share_heard_alike compares two
 * recordings piece by piece with normalised cross-correlation, tracking how far the heard copy has
 * drifted earlier. Each function depends only on its arguments and keeps no state between calls.
 */
#include "support/signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

namespace qb::test {

std::optional<Span> loud_span(const std::vector<float>& samples, float threshold,
                              std::size_t from) {
  std::optional<Span> span;
  // Samples before `from` are never looked at; no result means nothing from there on exceeds the
  // threshold.
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > threshold) {
      if (!span) span = Span{i, i};
      span->last = i;
    }
  }
  return span;
}

std::vector<Span> loud_stretches(const std::vector<float>& samples, float threshold,
                                 std::size_t max_gap, std::size_t from) {
  std::vector<Span> found;
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) <= threshold) continue;
    // The gap is measured from the previous loud sample: with max_gap 3, loud samples at 10 and 13
    // share a stretch, while 10 and 14 start a new one.
    if (!found.empty() && i - found.back().last <= max_gap) {
      found.back().last = i;
    } else {
      found.push_back({i, i});
    }
  }
  return found;
}

float peak(const std::vector<float>& samples) {
  float result = 0.0f;
  for (float s : samples) result = std::max(result, std::fabs(s));
  return result;
}

float held_peak(const std::vector<float>& samples, double share) {
  if (samples.empty()) return 0.0f;
  std::vector<float> levels(samples.size());
  std::transform(samples.begin(), samples.end(), levels.begin(),
                 [](float s) { return std::fabs(s); });
  // The rank counts up from the quietest level, and the cast truncates any fraction. With 11
  // samples and share 0.5 it is 10 * 0.5 = 5, the median level, and share 0 gives the peak itself.
  const auto rank =
      static_cast<std::ptrdiff_t>(static_cast<double>(levels.size() - 1) * (1.0 - share));
  // nth_element only places the level of that rank at its position, without sorting the rest.
  std::nth_element(levels.begin(), levels.begin() + rank, levels.end());
  return levels[static_cast<std::size_t>(rank)];
}

double tone_amplitude(const std::vector<float>& samples, std::size_t from, std::size_t to,
                      double frequency, double rate) {
  // The coefficient is 2cos(ω) for ω = 2πf/rate. The loop runs the recurrence s[n] = x[n] +
  // coefficient·s[n-1] − s[n-2], with previous and before holding the last two states.
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double previous = 0.0;
  double before = 0.0;
  for (std::size_t i = from; i < to && i < samples.size(); ++i) {
    double current = samples[i] + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  // The squared magnitude comes from the last two states, and max with 0 keeps rounding from
  // handing sqrt a slightly negative value. A tone of amplitude A over N samples at this frequency
  // gives a magnitude of about A·N/2, so 2·magnitude/N recovers A.
  double power = previous * previous + before * before - coefficient * previous * before;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(to - from);
}

double dominant_frequency(const std::vector<float>& samples, std::size_t from, std::size_t to,
                          double rate, double low, double high) {
  auto best_between = [&](double start, double end, double step) {
    double best = start;
    double best_amplitude = -1.0;
    for (double f = start; f <= end; f += step) {
      double amplitude = tone_amplitude(samples, from, to, f, rate);
      if (amplitude > best_amplitude) {
        best_amplitude = amplitude;
        best = f;
      }
    }
    return best;
  };
  // A 2 Hz scan over the band picks a coarse peak, then a 0.1 Hz scan within 2 Hz either side
  // refines it. From 50 to 5000 Hz that is about 2476 plus 41 Goertzel passes.
  double coarse = best_between(low, high, 2.0);
  return best_between(coarse - 2.0, coarse + 2.0, 0.1);
}

std::vector<float> without_silences(const std::vector<float>& samples, float threshold,
                                    double rate) {
  // One millisecond of samples, e.g. 48 at 48000 Hz; quiet runs shorter than this stay in as part
  // of the sound.
  const auto shortest = static_cast<std::size_t>(rate / 1000.0);
  std::vector<float> kept;
  kept.reserve(samples.size());
  std::size_t i = 0;
  while (i < samples.size()) {
    std::size_t end = i;
    while (end < samples.size() && std::fabs(samples[end]) <= threshold) ++end;
    // Each round takes one quiet run and then one loud run. A quiet run of at least `shortest`
    // samples is dropped whole, including one at the very start or end.
    if (end - i < shortest)
      kept.insert(kept.end(), samples.begin() + static_cast<std::ptrdiff_t>(i),
                  samples.begin() + static_cast<std::ptrdiff_t>(end));
    while (end < samples.size() && std::fabs(samples[end]) > threshold)
      kept.push_back(samples[end++]);
    i = end;
  }
  return kept;
}

double sounded_seconds(const std::vector<float>& samples, float threshold, double rate) {
  return static_cast<double>(without_silences(samples, threshold, rate).size()) / rate;
}

double share_heard_alike(const std::vector<float>& heard, const std::vector<float>& expected,
                         std::size_t piece, std::size_t max_offset, double threshold) {
  auto dot = [](const float* a, const float* b, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(a[i]) * b[i];
    return sum;
  };
  // The best alikeness of the piece at `wanted` within heard[first, last].
  auto best_in = [&](const float* wanted, double wanted_energy, std::size_t first,
                     std::size_t last) {
    // best starts at an alikeness of 0, so only a positive correlation wins; if none does, the
    // position reported is `first`.
    std::pair<double, std::size_t> best{0.0, first};
    // Windows that would run past the end of heard are skipped, so near the end fewer offsets, or
    // none, are tried.
    for (std::size_t at = first; at <= last && at + piece <= heard.size(); ++at) {
      const float* got = heard.data() + at;
      // Dividing by both energies makes the score independent of loudness, so a scaled copy scores
      // 1. Silence in either window scores 0 instead of dividing by zero.
      const double norm = std::sqrt(wanted_energy * dot(got, got, piece));
      const double alikeness = norm > 0.0 ? dot(got, wanted, piece) / norm : 0.0;
      if (alikeness > best.first) best = {alikeness, at};
    }
    return best;
  };
  const std::size_t most_lost = 4 * piece;
  std::size_t judged = 0;
  std::size_t alike = 0;
  // How much earlier in `heard` than in `expected` the last piece heard alike was.
  std::size_t lost = 0;
  // Starting at `piece` and stopping unless two more pieces fit leaves out the first piece, the
  // last full piece and any remainder. For example, 10 samples with a piece of 3 judge only
  // samples 3 to 5.
  for (std::size_t from = piece; from + 2 * piece <= expected.size(); from += piece) {
    const float* wanted = expected.data() + from;
    const double wanted_energy = dot(wanted, wanted, piece);
    // This is where the piece should sit in heard once the drift so far is allowed for, clamped at
    // 0; the first search covers max_offset either side of it.
    const std::size_t at = from - std::min(from, lost);
    const std::size_t near = at - std::min(at, max_offset);
    auto [best, best_at] = best_in(wanted, wanted_energy, near, at + max_offset);
    // Only where it is not near its place: further back, past a stretch dropped.
    if (best <= threshold && near > 0) {
      // The fallback window ends just before `near`, so it does not repeat the first search, and
      // reaches back up to most_lost further, clamped at 0.
      std::tie(best, best_at) =
          best_in(wanted, wanted_energy, near - std::min(near, most_lost), near - 1);
    }
    ++judged;
    if (best > threshold) {
      ++alike;
      // The drift changes only on a match, so after a miss the next piece is sought from the last
      // known alignment; a match later in heard than expected sets the drift to 0.
      lost = from - std::min(from, best_at);
    }
  }
  // judged stays 0 when expected holds fewer than three pieces.
  return judged == 0 ? 0.0 : static_cast<double>(alike) / static_cast<double>(judged);
}

std::vector<double> tone_envelope(const std::vector<float>& samples, double frequency, double rate,
                                  double window_seconds) {
  // The window length in samples, truncated: 0.05 s at 48000 Hz is 2400. A trailing part shorter
  // than one window gives no value.
  const auto length = static_cast<std::size_t>(window_seconds * rate);
  const double step = 2.0 * std::numbers::pi * frequency / rate;
  std::vector<double> weights(length);
  for (std::size_t n = 0; n < length; ++n) {
    // These are periodic Hann weights, 0 at n = 0 and 1 at the middle of the window.
    weights[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                      static_cast<double>(length));
  }
  std::vector<double> envelope;
  for (std::size_t from = 0; from + length <= samples.size(); from += length) {
    double re = 0.0;
    double im = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
      double x = weights[n] * samples[from + n];
      // The phase is taken from the absolute sample index, so every window is measured against one
      // continuous reference; only the magnitude is kept, so the offset does not matter.
      double phase = step * static_cast<double>(from + n);
      re += x * std::cos(phase);
      im += x * std::sin(phase);
    }
    // A Hann window sums to length / 2; a sinusoid of amplitude A gives A / 2 of that.
    envelope.push_back(4.0 * std::hypot(re, im) / static_cast<double>(length));
  }
  return envelope;
}

}  // namespace qb::test
