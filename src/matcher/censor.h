// Draws a listed phrase with some of its characters starred.
#pragma once

#include <string>
#include <string_view>

#include "matcher/censor_style.h"

namespace qb {

// "initial": the first character of each word stays, the rest become "*".
// "vowels": a, e, i, o, u become "*"; a phrase with none of them keeps its
// first character and stars every later character but spaces.
std::string censor_word(std::string_view phrase, CensorStyle style);

}  // namespace qb
