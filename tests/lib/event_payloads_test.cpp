/*
 * Checks the exact JSON text of each event payload builder. A transcript payload fills one of
 * interim or committed and sets the other to an empty list or null. A slip payload keeps a fixed
 * key order with escaped strings. An error payload is a single JSON string.
 */
#include "lib/event_payloads.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qb {
namespace {

TEST(TranscriptPayload, InterimLineLeavesCommittedNull) {
  EXPECT_EQ(interim_transcript_payload({{"all is well", false}}),
            R"({"interim":[{"text":"all is well","tile":false}],"committed":null})");
}

TEST(TranscriptPayload, CommittedLineEmptiesInterim) {
  // The tile flag rides along with each piece, so the starred piece sits between the plain ones in
  // sentence order.
  EXPECT_EQ(committed_transcript_payload({{"oh ", false}, {"d***", true}, {" it", false}}),
            R"({"interim":[],"committed":[{"text":"oh ","tile":false},{"text":"d***","tile":true},)"
            R"({"text":" it","tile":false}]})");
}

TEST(SlipPayload, HoldsTheSlipTheTotalAndTheTopInOrder) {
  const std::vector<TopEntry> top = {{"d***", 2}, {"h***", 1}};
  EXPECT_EQ(slip_payload({"d***", "mild", "damn", 3, top}),
            R"({"censored":"d***","tier":"mild","phrase":"damn","total":3,)"
            R"("top":[{"censored":"d***","count":2},{"censored":"h***","count":1}]})");
  // Quotes and backslashes in the phrase come out escaped, and an empty top list is written as []
  // rather than null.
  EXPECT_EQ(slip_payload({"s**t", "strong", "s\"h\\t", 1, {}}),
            R"({"censored":"s**t","tier":"strong","phrase":"s\"h\\t","total":1,"top":[]})");
}

TEST(ErrorPayload, IsAJsonStringOfTheText) {
  const std::string payload = error_payload("The speech model failed on a chunk of audio");
  EXPECT_EQ(payload, R"("The speech model failed on a chunk of audio")");
  const std::string tricky = "line\nwith \"quotes\" and \x01";
  // Parsing the payload back must give the exact text, so newlines, quotes and control bytes all
  // survive the escaping.
  EXPECT_EQ(nlohmann::json::parse(error_payload(tricky)).get<std::string>(), tricky);
}

TEST(ErrorPayload, StatsSaveErrorShowsOnlyTheOutermostMessage) {
  // The inner cause is dropped: only the context added last follows the fixed prefix.
  const Error error = Error("Is a directory").context("Could not write stats.json");
  EXPECT_EQ(stats_save_error_text(error), "Could not save your stats: Could not write stats.json");
}

}  // namespace
}  // namespace qb
