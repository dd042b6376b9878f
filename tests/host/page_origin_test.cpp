/*
 * Checks is_page_uri, which decides whether a URI belongs to the page's own origin. Only the exact
 * scheme and host count, with or without a path, and a fragment is allowed. A longer host, a port,
 * user info, another host or scheme, a URI nested after another scheme, about:blank and the empty
 * string are all refused.
 */
#include "host/page_origin.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

struct OriginCase {
  const char* uri;
  bool page;
};

class PageOriginTest : public ::testing::TestWithParam<OriginCase> {};

// The URI is printed on failure, since these cases carry no names.
TEST_P(PageOriginTest, AcceptsOnlyThePagesOwnSchemeAndHost) {
  EXPECT_EQ(is_page_uri(GetParam().uri), GetParam().page) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(Uris, PageOriginTest,
                         ::testing::Values(OriginCase{"quibbet://localhost/index.html", true},
                                           OriginCase{"quibbet://localhost/", true},
                                           OriginCase{"quibbet://localhost", true},
                                           OriginCase{"quibbet://localhost/index.html#x", true},
                                           OriginCase{"quibbet://localhost.evil/index.html", false},
                                           OriginCase{"quibbet://localhost:80/index.html", false},
                                           OriginCase{"quibbet://localhost@evil/index.html", false},
                                           OriginCase{"quibbet://other/index.html", false},
                                           OriginCase{"http://localhost/index.html", false},
                                           OriginCase{"https://quibbet://localhost/", false},
                                           OriginCase{"about:blank", false},
                                           OriginCase{"", false}));

}  // namespace
}  // namespace qb
