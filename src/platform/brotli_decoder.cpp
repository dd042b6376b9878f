/*
 * Decodes in one libbrotli call into a buffer one byte larger than expected, then rejects every
 * result but an exact length.
 */
#include "platform/brotli_decoder.h"

#include <brotli/decode.h>

#include <cstdint>

namespace qb {

Result<std::string> brotli_decode(std::span<const unsigned char> data, std::size_t decoded_size) {
  // One extra byte of room tells a longer stream from an exact fit.
  std::string out(decoded_size + 1, '\0');
  std::size_t out_size = out.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(data.size(), data.data(), &out_size,
                                                       reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that is corrupt, cut short, or too long for the buffer ends here.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("Could not decode a brotli stream");
  // For decoded_size 100, a stream of 99 bytes lands here, and so does one of 101 or more, which
  // fills the spare byte.
  if (out_size != decoded_size) {
    return fail("A brotli stream decoded to " + std::to_string(out_size) + " bytes instead of " +
                std::to_string(decoded_size));
  }
  // Drops the spare byte.
  out.resize(out_size);
  return out;
}

}  // namespace qb
