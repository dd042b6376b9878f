/*
 * Writes test sound files by running the sox and lame command-line tools through the shell,
 * throwing when a command exits non-zero. make_wav_from_samples goes through a temporary raw file
 * beside the target, and make_tone_mp3 goes through a temporary WAV. Each temporary file is
 * removed only after its conversion has succeeded.
 */
#include "support/sound_files.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qb::test {

void run_tool(const std::string& command) {
  // Any non-zero result from std::system counts as failure, including a shell that could not be
  // started.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void make_tone_wav(const std::filesystem::path& path, int rate, int channels, double frequency,
                   double seconds, const std::string& encoding) {
  // Floating-point samples are written with 32 bits, and every other encoding with 16.
  int bits = encoding == "floating-point" ? 32 : 16;
  // -n gives sox a null input so that synth makes the tone, and vol 0.5 halves it to a peak near
  // 0.5; paths are single-quoted so spaces in them survive the shell.
  run_tool("sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -e " +
           encoding + " -b " + std::to_string(bits) + " -t wav '" + path.string() + "' synth " +
           std::to_string(seconds) + " sine " + std::to_string(frequency) + " vol 0.5");
}

void make_wav_from_samples(const std::filesystem::path& path, int rate, int channels,
                           const std::vector<std::int16_t>& samples) {
  std::filesystem::path raw = path.string() + ".raw";
  {
    // The inner scope closes and flushes the raw file before sox reads it.
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
  }
  run_tool("sox -q -t raw -r " + std::to_string(rate) + " -e signed-integer -b 16 -L -c " +
           std::to_string(channels) + " '" + raw.string() + "' -t wav '" + path.string() + "'");
  std::filesystem::remove(raw);
}

void make_tone_mp3(const std::filesystem::path& path, int rate, double frequency, double seconds) {
  std::filesystem::path wav = path.string() + ".source.wav";
  make_tone_wav(wav, rate, 1, frequency, seconds);
  // lame encodes at a constant 128 kbit/s.
  run_tool("lame --quiet -b 128 '" + wav.string() + "' '" + path.string() + "'");
  std::filesystem::remove(wav);
}

}  // namespace qb::test
