/*
 * Checks the embedded page asset table and the functions that serve it. Each compressed entry must
 * Brotli-decode to its recorded size, and the table must hold exactly one document, one script,
 * one style sheet and four fonts under fixed paths. The document must reference the script and the
 * style sheet by key, and unknown keys must be refused. Content types follow the key's extension.
 * The script hash must be the SHA-256 of the decoded bundle in CSP source form, and the policy
 * must embed that hash. The helpers compute digests with OpenSSL and pick keys out of the table by
 * suffix.
 */
#include "host/page_assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/brotli_decoder.h"

namespace qb {
namespace {

// Returns the standard Base64 of the SHA-256 of the bytes, which is the form a CSP hash source
// uses. A failing digest is recorded as a test failure instead of aborting.
std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  // EVP_EncodeBlock writes 4 characters for each started 3-byte group plus a terminating NUL,
  // hence the extra byte. A 32-byte digest needs 4 * 11 = 44 characters and a 45-byte buffer,
  // which is trimmed back to 44 below.
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                static_cast<int>(length));
  encoded.resize(static_cast<std::size_t>(written));
  return encoded;
}

// Collects, in table order, the key of every table entry that ends in the suffix.
std::vector<std::string> keys_ending(std::string_view suffix) {
  std::vector<std::string> keys;
  for (const auto& asset : page_assets()) {
    if (asset.key.ends_with(suffix)) keys.emplace_back(asset.key);
  }
  return keys;
}

// Returns the single script key, or an empty string when the table holds none or several. Callers
// that then serve that key fail on an unknown key instead of picking one of several.
std::string script_key() {
  auto scripts = keys_ending(".js");
  return scripts.size() == 1 ? scripts.front() : std::string();
}

TEST(PageAssetsTest, EveryAssetDecodesToItsSize) {
  ASSERT_FALSE(page_assets().empty());
  for (const auto& asset : page_assets()) {
    SCOPED_TRACE(std::string(asset.key));
    // The served body is the decoded form, so its size is compared to decoded_size. The data field
    // holds the compressed bytes and only needs to be non-empty.
    auto served = serve_page_asset(asset.key);
    ASSERT_TRUE(served) << served.error().outermost();
    EXPECT_EQ(served->body.size(), asset.decoded_size);
    EXPECT_GT(asset.data.size(), 0u);
  }
}

TEST(PageAssetsTest, TableHoldsTheDocumentOneScriptOneStyleSheetAndFourFonts) {
  EXPECT_EQ(page_assets().size(), 7u);
  EXPECT_EQ(page_assets().front().key, "/index.html");
  EXPECT_EQ(keys_ending(".js").size(), 1u);
  EXPECT_EQ(keys_ending(".css").size(), 1u);
  auto fonts = keys_ending(".woff2");
  ASSERT_EQ(fonts.size(), 4u);
  // Each font family must have a file whose key starts with its prefix; the keys carry more text
  // after the prefix, so only the start is matched.
  for (std::string_view family :
       {"/assets/anton-latin-", "/assets/anton-latin-ext-", "/assets/space-grotesk-latin-",
        "/assets/space-grotesk-latin-ext-"}) {
    SCOPED_TRACE(std::string(family));
    EXPECT_TRUE(std::any_of(fonts.begin(), fonts.end(),
                            [&](const std::string& key) { return key.starts_with(family); }));
  }
  for (const auto& asset : page_assets()) {
    SCOPED_TRACE(std::string(asset.key));
    // Every entry other than the document must live under /assets/.
    EXPECT_TRUE(asset.key == "/index.html" || asset.key.starts_with("/assets/"));
  }
}

TEST(PageAssetsTest, DocumentNamesTheScriptAndTheStyleSheet) {
  auto document = serve_page_asset("/index.html");
  ASSERT_TRUE(document);
  std::string script = script_key();
  std::string style = keys_ending(".css").front();
  // The script must be loaded as an external module by its exact key, and the document must hold
  // no bare inline script tag.
  EXPECT_NE(document->body.find("<script type=\"module\" crossorigin src=\"" + script + "\">"),
            std::string::npos);
  EXPECT_NE(document->body.find("href=\"" + style + "\""), std::string::npos);
  EXPECT_EQ(document->body.find("<script>"), std::string::npos);
}

struct KeyCase {
  const char* name;
  const char* key;
};

class UnknownKeyTest : public testing::TestWithParam<KeyCase> {};

// serve_page_asset matches keys exactly, with no root alias and no normalising of case, dot
// segments, slashes or query strings.
TEST_P(UnknownKeyTest, IsAnError) {
  EXPECT_FALSE(serve_page_asset(GetParam().key));
}

// The lambda turns each case's name into the generated test's name.
INSTANTIATE_TEST_SUITE_P(
    PageAssetsTest, UnknownKeyTest,
    testing::Values(KeyCase{"Root", "/"}, KeyCase{"Empty", ""},
                    KeyCase{"NoLeadingSlash", "index.html"}, KeyCase{"UpperCase", "/INDEX.HTML"},
                    KeyCase{"Query", "/index.html?x=1"}, KeyCase{"TrailingSlash", "/index.html/"},
                    KeyCase{"DotSegment", "/assets/../index.html"},
                    KeyCase{"DoubleSlash", "//index.html"}, KeyCase{"Folder", "/assets"},
                    KeyCase{"Missing", "/assets/missing.js"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

struct TypeCase {
  const char* name;
  const char* key;
  const char* type;
};

class ContentTypeTest : public testing::TestWithParam<TypeCase> {};

// content_type_for works from the extension alone, so keys that are not in the table, such as the
// svg and png cases, still get a type.
TEST_P(ContentTypeTest, FollowsTheExtension) {
  EXPECT_EQ(content_type_for(GetParam().key), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    PageAssetsTest, ContentTypeTest,
    testing::Values(TypeCase{"Html", "/index.html", "text/html; charset=utf-8"},
                    TypeCase{"Script", "/assets/index-a.js", "text/javascript; charset=utf-8"},
                    TypeCase{"Style", "/assets/index-a.css", "text/css; charset=utf-8"},
                    TypeCase{"Font", "/assets/anton-latin-a.woff2", "font/woff2"},
                    TypeCase{"Svg", "/assets/logo.svg", "image/svg+xml"},
                    TypeCase{"Png", "/assets/icon.png", "image/png"}),
    [](const testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

// Every table entry must end in one of the four known extensions, and the type served with it must
// match that extension's entry. An entry with any other extension fails instead of passing
// unchecked.
TEST(PageAssetsTest, EveryServedAssetCarriesTheTypeOfItsKind) {
  const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
  };
  for (const auto& asset : page_assets()) {
    SCOPED_TRACE(std::string(asset.key));
    auto kind =
        std::ranges::find_if(kTypes, [&](const auto& t) { return asset.key.ends_with(t.first); });
    ASSERT_NE(kind, std::end(kTypes)) << "an asset of no known kind";
    auto served = serve_page_asset(asset.key);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_type, kind->second);
  }
}

TEST(PageAssetsTest, ScriptHashIsTheDigestOfTheBundle) {
  auto script = serve_page_asset(script_key());
  ASSERT_TRUE(script);
  // The hash is wrapped in single quotes behind a sha256- prefix, ready to drop into a script-src
  // list.
  EXPECT_EQ(page_script_hash(), "'sha256-" + sha256_base64(script->body) + "'");
}

TEST(PageAssetsTest, PolicyHasSixDirectivesTheScriptsEndingInTheBundlesHash) {
  // The whole policy text is compared, so any added, dropped or reordered directive fails. The
  // script-src directive ends with the text from page_script_hash.
  EXPECT_EQ(page_content_security_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "font-src 'self' data:; media-src 'self'; script-src 'self' " +
                std::string(page_script_hash()));
}

TEST(BrotliDecoderTest, RefusesACutStream) {
  const auto& asset = page_assets().front();
  // The first half of the document's compressed bytes is an incomplete stream and must be refused
  // even though the expected size is right.
  auto cut = asset.data.first(asset.data.size() / 2);
  EXPECT_FALSE(brotli_decode(cut, asset.decoded_size));
}

TEST(BrotliDecoderTest, RefusesAnotherLength) {
  const auto& asset = page_assets().front();
  // A complete stream must still be refused when the caller expects one byte more or one byte
  // fewer than it decodes to.
  EXPECT_FALSE(brotli_decode(asset.data, asset.decoded_size - 1));
  EXPECT_FALSE(brotli_decode(asset.data, asset.decoded_size + 1));
}

TEST(BrotliDecoderTest, RefusesGarbage) {
  // Bytes that do not form a valid stream must be refused.
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(brotli_decode(garbage, 10));
}

}  // namespace
}  // namespace qb
