// Decompression of one whole brotli stream (RFC 7932) with libbrotli.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "lib/error.h"

namespace qb {

// Decodes `data` into exactly `decoded_size` bytes; a stream that is corrupt,
// cut short, or of another length is an error.
Result<std::string> brotli_decode(std::span<const unsigned char> data, std::size_t decoded_size);

}  // namespace qb
