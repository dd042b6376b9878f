#include "support/signal.h"

#include <cmath>
#include <numbers>

namespace qb::test {

std::optional<Span> loud_span(const std::vector<float>& samples, float threshold,
                              std::size_t from) {
  std::optional<Span> span;
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > threshold) {
      if (!span) span = Span{i, i};
      span->last = i;
    }
  }
  return span;
}

float peak(const std::vector<float>& samples) {
  float result = 0.0f;
  for (float s : samples) result = std::max(result, std::fabs(s));
  return result;
}

double tone_amplitude(const std::vector<float>& samples, std::size_t from, std::size_t to,
                      double frequency, double rate) {
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double previous = 0.0;
  double before = 0.0;
  for (std::size_t i = from; i < to && i < samples.size(); ++i) {
    double current = samples[i] + coefficient * previous - before;
    before = previous;
    previous = current;
  }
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
  double coarse = best_between(low, high, 2.0);
  return best_between(coarse - 2.0, coarse + 2.0, 0.1);
}

}  // namespace qb::test
