#include "matcher/matcher.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "matcher/censor.h"
#include "matcher/normalize_text.h"
#include "matcher/unicode_text.h"

namespace qb {
namespace {

struct Candidate {
  const Entry* entry;
  Span span;
};

bool has_space(std::string_view phrase) {
  return phrase.find(' ') != std::string_view::npos;
}

// The places where a whole word can begin: the start and every place right
// after a space.
std::vector<std::size_t> word_starts(std::u32string_view chars) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i == 0 || chars[i - 1] == U' ') starts.push_back(i);
  }
  return starts;
}

// A place fits when it begins a word, the phrase's characters stand there and
// a space or the end follows. The search goes on after each place found, so
// places never overlap.
std::vector<Span> find_phrase_at(std::u32string_view chars, const std::vector<std::size_t>& starts,
                                 std::u32string_view phrase) {
  std::vector<Span> spans;
  std::size_t n = chars.size();
  std::size_t m = phrase.size();
  if (m == 0 || m > n) return spans;
  std::size_t resume = 0;
  for (std::size_t i : starts) {
    if (i + m > n) break;
    if (i < resume || chars[i] != phrase[0]) continue;
    if ((i + m == n || chars[i + m] == U' ') && chars.substr(i, m) == phrase) {
      spans.push_back({i, i + m});
      resume = i + m;
    }
  }
  return spans;
}

std::vector<Span> protected_spans_at(const TextSet& allowed, std::u32string_view chars,
                                     const std::vector<std::size_t>& starts) {
  std::vector<Span> spans;
  for (const std::string& text : allowed) {
    if (!has_space(text)) continue;
    std::vector<Span> found = find_phrase_at(chars, starts, decode_utf8(text));
    spans.insert(spans.end(), found.begin(), found.end());
  }
  return spans;
}

// The lengths of a word's candidate forms. Every form is a prefix of the word
// (the word itself, or the word with an ending cut off), so a phrase equals a
// form exactly when it is a prefix of one of these lengths.
struct CandidateForms {
  std::array<std::size_t, 11> lengths;
  std::size_t count = 0;

  explicit CandidateForms(std::string_view word) {
    std::size_t size = word.size();
    lengths[count++] = size;
    struct Cut {
      std::size_t min_size;
      std::string_view ending;
    };
    static constexpr Cut kCuts[] = {{7, "ings"}, {6, "ing"}, {6, "ers"}, {5, "er"}, {6, "ies"},
                                    {5, "ed"},   {5, "es"},  {5, "in"},  {4, "s"},  {4, "y"}};
    for (const Cut& cut : kCuts) {
      if (size >= cut.min_size && word.ends_with(cut.ending)) {
        lengths[count++] = size - cut.ending.size();
      }
    }
  }

  bool holds(std::string_view word, std::string_view phrase) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (lengths[i] == phrase.size()) return word.starts_with(phrase);
    }
    return false;
  }
};

// Infix: the phrase anywhere inside the word itself, never a cut form.
constexpr std::size_t kInfixSlack = 7;

// Which byte values (folded to 64) occur in a text. A phrase whose bytes are
// not all in a word can be neither a form of it nor inside it, which rules
// out most entries for most words with one test.
std::uint64_t byte_mask(std::string_view text) {
  std::uint64_t mask = 0;
  for (char c : text) mask |= std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
  return mask;
}

struct SingleWordEntry {
  std::string_view phrase;
  std::uint64_t bytes;
  const Entry* entry;
};

const Entry* first_fitting_entry(const std::vector<SingleWordEntry>& single_words,
                                 std::string_view word) {
  CandidateForms forms(word);
  std::uint64_t word_bytes = byte_mask(word);
  for (const SingleWordEntry& candidate : single_words) {
    std::string_view phrase = candidate.phrase;
    // No form and no infix place is shorter than the phrase.
    if (phrase.size() > word.size() || (candidate.bytes & ~word_bytes) != 0) continue;
    if (forms.holds(word, phrase)) return candidate.entry;
    if (candidate.entry->infix && word.size() <= phrase.size() + kInfixSlack &&
        word.find(phrase) != std::string_view::npos) {
      return candidate.entry;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<Span> find_phrase(std::u32string_view chars, std::u32string_view phrase) {
  return find_phrase_at(chars, word_starts(chars), phrase);
}

std::vector<Span> find_phrase(std::u32string_view chars, std::string_view phrase) {
  return find_phrase(chars, decode_utf8(phrase));
}

std::vector<Span> protected_spans(const TextSet& allowed, std::u32string_view chars) {
  return protected_spans_at(allowed, chars, word_starts(chars));
}

std::vector<Match> find_matches(const std::vector<Entry>& words, const TextSet& allowed,
                                CensorStyle style, std::string_view text) {
  NormalizedText normalized = normalize_text(text);
  if (normalized.text.empty()) return {};
  std::u32string chars = decode_utf8(normalized.text);
  std::vector<std::size_t> starts = word_starts(chars);

  std::vector<Span> protected_places = protected_spans_at(allowed, chars, starts);

  // Phrases with spaces first, in list order; the rest are matched word by word.
  std::vector<Candidate> candidates;
  std::vector<SingleWordEntry> single_words;
  single_words.reserve(words.size());
  for (const Entry& entry : words) {
    if (!has_space(entry.phrase)) {
      single_words.push_back({entry.phrase, byte_mask(entry.phrase), &entry});
      continue;
    }
    for (Span span : find_phrase_at(chars, starts, decode_utf8(entry.phrase))) {
      candidates.push_back({&entry, span});
    }
  }

  // Words: maximal runs of non-space characters. The byte position in the
  // normalised text moves along with the character index.
  const std::string& norm = normalized.text;
  std::size_t char_index = 0;
  for (std::size_t pos = 0; pos < norm.size();) {
    if (norm[pos] == ' ') {
      ++pos;
      ++char_index;
      continue;
    }
    std::size_t word_start = pos;
    std::size_t word_char_start = char_index;
    while (pos < norm.size() && norm[pos] != ' ') {
      pos += utf8_length(chars[char_index]);
      ++char_index;
    }
    std::string_view word(norm.data() + word_start, pos - word_start);
    if (allowed.contains(word)) continue;
    if (const Entry* entry = first_fitting_entry(single_words, word)) {
      candidates.push_back({entry, {word_char_start, char_index}});
    }
  }

  std::erase_if(candidates, [&](const Candidate& c) {
    return std::any_of(protected_places.begin(), protected_places.end(),
                       [&](Span s) { return s.start <= c.span.start && c.span.end <= s.end; });
  });
  // At one start the longer match comes first and wins the overlap test below.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.span.start != b.span.start) return a.span.start < b.span.start;
                     return a.span.end > b.span.end;
                   });

  std::vector<Match> matches;
  std::size_t retained_end = 0;
  for (const Candidate& c : candidates) {
    if (!matches.empty() && c.span.start < retained_end) continue;
    retained_end = c.span.end;
    // The end is the source position of the character that ended the match,
    // so drawn-out letters and apostrophes at the end are covered.
    std::size_t end =
        c.span.end < chars.size() ? normalized.offsets[c.span.end] : normalized.source_len;
    matches.push_back({c.entry->phrase, censor_word(c.entry->phrase, style),
                       normalized.offsets[c.span.start], end, c.entry->tier});
  }
  return matches;
}

}  // namespace qb
