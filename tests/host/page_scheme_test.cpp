/*
 * Checks page_response, which builds the whole scheme-handler answer for a path: status, decoded
 * body and headers. A found asset gets 200 with its content type, the given policy and nosniff.
 * The root serves the document. Any other path gets 404 with a plain-text type but still carries
 * the same policy and nosniff headers.
 */
#include "host/page_scheme.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "host/page_assets.h"

namespace qb {
namespace {

// Any policy text will do here, because the tests compare the header with this value verbatim.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self' 'sha256-x'";

// Flattens the header list into a map for lookup by name. A repeated name keeps its last value, so
// the count check below uses the raw list.
std::map<std::string, std::string> header_map(const SchemeResponse& response) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : response.headers) headers[name] = value;
  return headers;
}

TEST(PageResponse, ServesEveryAssetDecodedWithItsTypeAndThePolicy) {
  ASSERT_FALSE(page_assets().empty());
  for (const auto& asset : page_assets()) {
    SchemeResponse response = page_response(asset.key, kPolicy);
    EXPECT_EQ(response.status, 200) << asset.key;
    EXPECT_EQ(response.body.size(), asset.decoded_size) << asset.key;
    auto headers = header_map(response);
    EXPECT_EQ(headers["Content-Type"], content_type_for(asset.key)) << asset.key;
    EXPECT_EQ(headers["Content-Security-Policy"], kPolicy);
    EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
    // There must be exactly three headers, so a duplicate or an extra header fails here even when
    // the map looks right.
    EXPECT_EQ(response.headers.size(), 3u);
  }
}

// serve_page_asset refuses "/", but this response layer maps the root to the document.
TEST(PageResponse, TheRootIsTheDocument) {
  SchemeResponse root = page_response("/", kPolicy);
  SchemeResponse document = page_response("/index.html", kPolicy);
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, document.body);
  EXPECT_EQ(header_map(root)["Content-Type"], "text/html; charset=utf-8");
}

class UnknownPathTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnknownPathTest, IsNotFoundAndStillCarriesThePolicy) {
  SchemeResponse response = page_response(GetParam(), kPolicy);
  EXPECT_EQ(response.status, 404) << GetParam();
  auto headers = header_map(response);
  EXPECT_EQ(headers["Content-Type"], "text/plain; charset=utf-8");
  EXPECT_EQ(headers["Content-Security-Policy"], kPolicy);
  EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
}

// Paths are matched exactly, with no normalising of case, dot segments, slashes or queries.
INSTANTIATE_TEST_SUITE_P(Paths, UnknownPathTest,
                         ::testing::Values("", "/nope", "/INDEX.HTML", "/index.html/", "index.html",
                                           "/assets/../index.html", "/./index.html", "//index.html",
                                           "/index.html?x=1"));

}  // namespace
}  // namespace qb
