// The download's decisions, free of any transfer or file: where a model is
// fetched from, which Content-Length counts, what a finished transfer must
// hold to be accepted, and how much a transfer may write at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/model_id.h"

namespace qb {

// The public repository of whisper.cpp models (no trailing slash).
inline constexpr std::string_view model_base_url = "https://huggingface.co/ggerganov/whisper.cpp";

// The one read buffer of a download; progress moves once per written chunk.
inline constexpr std::size_t kDownloadChunkBytes = 262'144;

// <base>/resolve/main/<file name>?download=true
std::string model_url(std::string_view base_url, ModelId id);

// A Content-Length that counts: decimal digits only, optionally after one
// leading "+", fitting in 64 bits. Anything else (empty, blanks, "-", other
// characters, overflow) leaves the expected size as it was.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// At least the minimum: a file of exactly the minimum is kept, although
// is_installed wants strictly more.
bool download_accepted(ModelId id, std::uint64_t file_bytes);
std::string finished_early_text(std::uint64_t file_bytes);

// Twice the catalogue size: no model is that large, and a body that keeps
// coming past it would fill the disk the user's records are saved on.
std::uint64_t download_limit(ModelId id);
inline constexpr std::string_view kDownloadTooLargeText =
    "The download is far larger than the model should be";

// downloaded / total in single precision, capped at 1.0; 0.0 when total is 0.
float download_fraction(std::uint64_t downloaded, std::uint64_t total);

}  // namespace qb
