/*
 * Checks how decode_custom_sound turns a file into a CustomSound. WAV and MP3 files are recognised
 * by their content rather than their extension, and stereo is averaged down to one channel. Text,
 * empty data, missing paths, folders, pipes, devices and sockets come back as failures, and each
 * test compares the outermost message word for word. A fixture holds a temporary folder and one
 * decoder per test, and parameterised cases build each object that is not a file inside that
 * folder. The decoder's own sample limit and the display-name helper are tested directly.
 */
#include "beep/custom_sound.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

class CustomSoundTest : public ::testing::Test {
 protected:
  // Every test decodes through the decoder the fixture made, passing the path as a string.
  Result<CustomSound> decode(const std::filesystem::path& path) {
    return decode_custom_sound(*decoder_, path.string());
  }
  // Records a test failure if the file decodes, then returns an empty string so the comparison
  // that follows also fails instead of reading an error that is not there.
  std::string error_of(const std::filesystem::path& path) {
    auto sound = decode(path);
    EXPECT_FALSE(sound);
    return sound ? std::string() : sound.error().outermost();
  }

  test::TempDir dir_;
  std::shared_ptr<const SoundFileDecoder> decoder_ = make_sound_file_decoder();
};

TEST_F(CustomSoundTest, StereoWavIsMixedDownSampleBySample) {
  auto path = dir_ / "stereo.wav";
  test::make_wav_from_samples(path, 8000, 2, {16384, 8192, -32768, 32767, 100, -300});
  auto sound = decode(path);
  ASSERT_TRUE(sound) << sound.error().outermost();
  EXPECT_EQ(sound->rate, 8000u);
  EXPECT_EQ(sound->name, "stereo.wav");
  // Six interleaved values make three frames. Each output is the two channels added, scaled by
  // 1/32768 and halved, e.g. (16384 + 8192) / 32768 / 2 = 0.375.
  std::vector<float> expected = {(16384 + 8192) / 32768.0f / 2, (-32768 + 32767) / 32768.0f / 2,
                                 (100 - 300) / 32768.0f / 2};
  ASSERT_EQ(sound->samples->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_FLOAT_EQ((*sound->samples)[i], expected[i]);
}

TEST_F(CustomSoundTest, MonoWavKeepsItsSamplesAndRate) {
  struct Case {
    const char* name;
    int rate;
    const char* encoding;
  };
  // An integer WAV and a float WAV must both keep their rate and 0.5 s length, so 22050 Hz gives
  // 11025 samples and 44100 Hz gives 22050, and the largest magnitude must come out near 0.5 in
  // either encoding.
  for (const Case& c :
       {Case{"a.wav", 22050, "signed-integer"}, Case{"f.wav", 44100, "floating-point"}}) {
    SCOPED_TRACE(c.name);
    auto path = dir_ / c.name;
    test::make_tone_wav(path, c.rate, 1, 441.0, 0.5, c.encoding);
    auto sound = decode(path);
    ASSERT_TRUE(sound) << sound.error().outermost();
    EXPECT_EQ(sound->rate, static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(sound->samples->size(), static_cast<std::size_t>(c.rate / 2));
    float peak = 0.0f;
    for (float s : *sound->samples) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
  }
}

// An MP3 saved with a .wav name decodes at its own rate and keeps the name it was given.
TEST_F(CustomSoundTest, ContentDecidesNotTheName) {
  auto mp3 = dir_ / "beep.wav";
  test::make_tone_mp3(mp3, 44100, 880.0, 0.4);
  auto sound = decode(mp3);
  ASSERT_TRUE(sound) << sound.error().outermost();
  EXPECT_EQ(sound->rate, 44100u);
  EXPECT_EQ(sound->name, "beep.wav");
  // lame adds its encoder delay and padding around the 0.4 s.
  EXPECT_NEAR(static_cast<double>(sound->samples->size()) / 44100.0, 0.4, 0.08);

  auto wav_named_mp3 = dir_ / "tone.mp3";
  test::make_tone_wav(wav_named_mp3, 16000, 1, 440.0, 0.1);
  auto wav = decode(wav_named_mp3);
  ASSERT_TRUE(wav);
  // A WAV saved with an .mp3 name still decodes as WAV: 16000 Hz for 0.1 s is 1600 samples.
  EXPECT_EQ(wav->samples->size(), 1600u);
}

// Two hundred lines of text get the same refusal whatever the extension, and stderr is captured
// around the decode so any output from the probes would land in printed.
TEST_F(CustomSoundTest, TextIsRefusedQuietlyWhateverItsName) {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "This is not a sound at all, line " + std::to_string(i) + "\n";
  for (const char* name : {"beep.mp3", "beep.wav", "beep"}) {
    SCOPED_TRACE(name);
    test::write_file(dir_ / name, text);
    ::testing::internal::CaptureStderr();
    std::string error = error_of(dir_ / name);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "That file isn't a sound Quibbet can read: Unrecognized format");
    EXPECT_EQ(printed, "");  // the MPEG probe's notes stay quiet
  }
}

// A WAV written with no samples counts as holding no audio, which gets its own message apart from
// the unreadable-format one.
TEST_F(CustomSoundTest, EmptyDataChunkHasNoAudio) {
  auto path = dir_ / "empty.wav";
  test::make_wav_from_samples(path, 44100, 1, {});
  EXPECT_EQ(error_of(path), "That file contains no audio.");
}

// A path that does not exist fails at open, and the message names the path; the folder's message
// carries the OS error text.
TEST_F(CustomSoundTest, OpenAndReadFailuresNameWhatWentWrong) {
  auto missing = dir_ / "missing.wav";
  EXPECT_EQ(error_of(missing), "Could not open " + missing.string());
  // A folder opens for reading but cannot be read.
  EXPECT_EQ(error_of(dir_.path()),
            "That file isn't a sound Quibbet can read: Is a directory (os error 21)");
}

// None of these may block the sound thread: a pipe with no writer, a device
// that never ends, one that is always empty, a socket.
struct NotAFileCase {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
};

class CustomSoundNotAFile : public CustomSoundTest,
                            public ::testing::WithParamInterface<NotAFileCase> {};

// Each case builds its object in the fixture's folder or names a device, and it must be refused as
// not a regular file.
TEST_P(CustomSoundNotAFile, IsRefusedAsNoSoundAtOnce) {
  std::filesystem::path path = GetParam().make(dir_.path());
  EXPECT_EQ(error_of(path), "That file isn't a sound Quibbet can read: Not a regular file");
}

INSTANTIATE_TEST_SUITE_P(
    CustomSound, CustomSoundNotAFile,
    ::testing::Values(
        NotAFileCase{"NamedPipe",
                     [](const std::filesystem::path& dir) {
                       // The FIFO is created but never opened for writing, so it has no writer.
                       EXPECT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
                       return dir / "pipe.wav";
                     }},
        NotAFileCase{"DevZero", [](const std::filesystem::path&) { return "/dev/zero"; }},
        NotAFileCase{"DevNull", [](const std::filesystem::path&) { return "/dev/null"; }},
        NotAFileCase{"UnixSocket",
                     [](const std::filesystem::path& dir) {
                       auto path = dir / "socket.mp3";
                       int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                       sockaddr_un address{};
                       address.sun_family = AF_UNIX;
                       // The address was zeroed and at most the buffer size minus one byte is
                       // copied, so sun_path stays terminated.
                       std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
                       // Binding creates the socket file at the path.
                       EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
                                 0);
                       ::close(fd);  // the socket file stays
                       return path;
                     }}),
    [](const ::testing::TestParamInfo<NotAFileCase>& info) { return info.param.name; });

TEST_F(CustomSoundTest, DecoderRefusesMoreSamplesThanItsLimit) {
  auto path = dir_ / "long.wav";
  test::make_tone_wav(path, 8000, 2, 440.0, 1.0);
  // The limit counts the samples of every channel: 1 s of 8000 Hz stereo is 8000 × 2 = 16000, so
  // 15999 fails with kTooLong and 16000 decodes; the 1 s MP3 at 44100 Hz is well over 10000.
  EXPECT_EQ(decoder_->decode(path.string(), 15999).failure, DecodeFailure::kTooLong);
  EXPECT_TRUE(decoder_->decode(path.string(), 16000).audio);
  auto mp3 = dir_ / "long.mp3";
  test::make_tone_mp3(mp3, 44100, 440.0, 1.0);
  EXPECT_EQ(decoder_->decode(mp3.string(), 10000).failure, DecodeFailure::kTooLong);
}

// Trailing separators are dropped before the last component is taken, the root comes back
// unchanged, and ill-formed bytes are replaced while well-formed ones are kept.
TEST(SoundName, IsTheLastPathComponent) {
  EXPECT_EQ(sound_display_name("/home/me/Sounds/ding.wav"), "ding.wav");
  EXPECT_EQ(sound_display_name("ding.mp3"), "ding.mp3");
  EXPECT_EQ(sound_display_name("/home/me/Sounds/"), "Sounds");
  EXPECT_EQ(sound_display_name("/"), "/");
  EXPECT_EQ(sound_display_name("/x/caf\xC3\xA9\xFF.wav"), "caf\xC3\xA9\xEF\xBF\xBD.wav");
  // A cut-off sequence is one maximal ill-formed subpart: one replacement.
  EXPECT_EQ(sound_display_name("/x/\xE2\x82.wav"), "\xEF\xBF\xBD.wav");
}

}  // namespace
}  // namespace qb
