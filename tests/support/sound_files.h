// Sound files made by the tests themselves with sox and lame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qb::test {

// Runs a shell command; throws when it fails.
void run_tool(const std::string& command);

// A sine tone: sox synth with the given rate, channel count and sample encoding
// ("signed-integer" 16 bits, or "floating-point" 32 bits).
void make_tone_wav(const std::filesystem::path& path, int rate, int channels, double frequency,
                   double seconds, const std::string& encoding = "signed-integer");

// A 16-bit WAV holding exactly these interleaved samples.
void make_wav_from_samples(const std::filesystem::path& path, int rate, int channels,
                           const std::vector<std::int16_t>& samples);

// An MP3 of a sine tone, encoded by lame from a sox WAV.
void make_tone_mp3(const std::filesystem::path& path, int rate, double frequency, double seconds);

}  // namespace qb::test
