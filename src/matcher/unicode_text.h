// The few Unicode facts the matcher needs, taken from ICU's character
// database: "alphabetic or numeric" and the lower-case mapping.
#pragma once

#include "base/utf8.h"

namespace qb {

// The Alphabetic property, or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t code);

// The simple lower-case mapping; for every character whose full mapping has
// several characters it is the first of them.
char32_t to_lower(char32_t code);

}  // namespace qb
