// Turns whisper.cpp's result segments into one transcript line: valid UTF-8,
// trimmed, without the bracketed asides the model writes for non-speech
// ("(music)", "*laughs*", "[BLANK_AUDIO]").
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qb {

// Whether a trimmed segment is an aside: its first and last bytes are "(" and
// ")", "*" and "*", or "[" and "]" (a lone "*" is one; a lone "(" is not).
bool is_aside(std::string_view trimmed);

// The line of one pass: each segment cleaned and trimmed, empty ones and asides
// dropped, the rest joined by one space. A null segment text is passed over.
std::string join_segment_texts(std::span<const char* const> segment_texts);

}  // namespace qb
