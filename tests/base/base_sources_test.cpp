// Two rules of base/ that no compiler enforces: it includes nothing above
// itself (it knows nothing of Quibbet), and no source builds on the JSON
// library's internals (its `detail` namespace can change in any release).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;

const fs::path kSources = fs::path(QB_SOURCE_DIR) / "src";

std::vector<fs::path> sources_under(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(entry.path());
  }
  return files;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(BaseSources, IncludeNothingAboveBase) {
  const auto files = sources_under(kSources / "base");
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    for (const std::string& line : lines_of(file)) {
      if (!line.starts_with("#include \"")) continue;
      EXPECT_TRUE(line.starts_with("#include \"base/")) << file.filename().string() << ": " << line;
    }
  }
}

TEST(BaseSources, NoSourceUsesTheJsonLibrarysInternals) {
  const auto files = sources_under(kSources);
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    const auto lines = lines_of(file);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].find("nlohmann::detail"), std::string::npos)
          << fs::relative(file, kSources).string() << ":" << i + 1 << ": " << lines[i];
    }
  }
}

}  // namespace
}  // namespace qb
