/*
 * Checks the GTK file chooser helpers that build either-case extension patterns and named filters
 * from extension lists.
 */
#include <gtest/gtest.h>

#include "platform/gtk/file_chooser.h"

namespace qb {
namespace {

TEST(ExtensionPattern, MatchesEitherCase) {
  EXPECT_EQ(extension_pattern("wav"), "*.[wW][aA][vV]");
  // Digits have no case, so the 3 stays as it is while each letter gets a bracket of both its
  // cases.
  EXPECT_EQ(extension_pattern("mp3"), "*.[mM][pP]3");
}

TEST(MakeFileFilter, KeepsItsNameAndOnePatternPerExtension) {
  GtkFileFilter* filter = make_file_filter({"Sound", {"wav", "mp3"}});
  g_object_ref_sink(filter);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Sound");
  GVariant* form = gtk_file_filter_to_gvariant(filter);
  gchar* text = g_variant_print(form, FALSE);
  EXPECT_STREQ(text, "('Sound', [(0, '*.[wW][aA][vV]'), (0, '*.[mM][pP]3')])");
  g_free(text);
  g_variant_unref(form);
  g_object_unref(filter);
}

}  // namespace
}  // namespace qb
