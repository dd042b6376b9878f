/*
 * Checks the two steps that read a message from the page. parse_page_message turns JSON text into
 * either an invoke of a named command with its arguments or a shell operation with a name and
 * arguments. It refuses anything else with a fixed text. read_shell_call then takes a shell
 * operation and refuses any name the permission list lacks. It reads each permitted name into its
 * own call type and checks that call's arguments.
 */
#include "host/page_message.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace qb {
namespace {

TEST(ParsePageMessage, ReadsAnInvoke) {
  auto message =
      parse_page_message(R"({"op":"invoke","command":"history","args":{"range":"today"}})");
  ASSERT_TRUE(message) << message.error().outermost();
  auto* invoke = std::get_if<InvokeMessage>(&*message);
  ASSERT_NE(invoke, nullptr);
  EXPECT_EQ(invoke->command, "history");
  EXPECT_EQ(invoke->args, json::Value::parse(R"({"range":"today"})"));
}

// Missing args read as an empty object, so commands that take no arguments need not send any.
TEST(ParsePageMessage, AnInvokeWithoutArgsHasAnEmptyObject) {
  auto message = parse_page_message(R"({"op":"invoke","command":"sounds"})");
  ASSERT_TRUE(message);
  EXPECT_EQ(std::get<InvokeMessage>(*message).args, json::Value::object());
}

// Args that are not an object are kept as sent instead of being refused at this step.
TEST(ParsePageMessage, KeepsArgsThatAreNotAnObjectForTheDispatcherToRefuse) {
  auto message = parse_page_message(R"({"op":"invoke","command":"history","args":[1]})");
  ASSERT_TRUE(message);
  EXPECT_EQ(std::get<InvokeMessage>(*message).args, json::Value::parse("[1]"));
}

// The op text "plugin" marks a shell operation, and its name keeps the category|operation form.
TEST(ParsePageMessage, ReadsAShellOperation) {
  auto message = parse_page_message(R"({"op":"plugin","name":"window|minimize","args":{}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(std::get<ShellMessage>(*message).name, "window|minimize");
}

struct BadMessage {
  const char* json;
  const char* error;
};

class BadPageMessageTest : public ::testing::TestWithParam<BadMessage> {};

TEST_P(BadPageMessageTest, IsRefusedWithAText) {
  auto message = parse_page_message(GetParam().json);
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error().outermost(), GetParam().error);
}

// Text that is not JSON, or JSON that is not an object, gets one shared text. A missing or
// non-text op, an unknown op, or a missing or non-text command or name each gets a text naming
// what is wrong.
INSTANTIATE_TEST_SUITE_P(
    Messages, BadPageMessageTest,
    ::testing::Values(
        BadMessage{"", "Malformed message"}, BadMessage{"nope", "Malformed message"},
        BadMessage{"[1]", "Malformed message"}, BadMessage{"\"invoke\"", "Malformed message"},
        BadMessage{"{}", "A message needs a text \"op\""},
        BadMessage{R"({"op":7})", "A message needs a text \"op\""},
        BadMessage{R"({"op":"eval","code":"1"})", "Unknown message op eval"},
        BadMessage{R"({"op":"invoke"})", "An invoke message needs a text \"command\""},
        BadMessage{R"({"op":"invoke","command":null})",
                   "An invoke message needs a text \"command\""},
        BadMessage{R"({"op":"plugin","args":{}})", "A plugin message needs a text \"name\""}));

// Builds a shell message with parsed args, which default to an empty object.
ShellMessage shell(const char* name, const char* args = "{}") {
  return {name, json::Value::parse(args)};
}

// Names the permission list lacks are refused with a text naming them. This covers real names in
// known categories, unknown names and a name with no category.
TEST(ReadShellCall, RefusesWhatThePermissionListLacks) {
  for (const char* name : {"dialog|save", "dialog|message", "window|set_size", "window|set_title",
                           "window|hide", "window|unknown", "nonsense"}) {
    auto call = read_shell_call(shell(name));
    ASSERT_FALSE(call) << name;
    EXPECT_EQ(call.error().outermost(), std::string(name) + " is not allowed");
  }
}

TEST(ReadShellCall, ReadsListenAndUnlisten) {
  auto listen = read_shell_call(shell("event|listen", R"({"event":"qb://slip"})"));
  ASSERT_TRUE(listen);
  EXPECT_EQ(std::get<ListenCall>(*listen).event, "qb://slip");
  EXPECT_TRUE(std::get<ListenCall>(*listen).listen);
  auto unlisten = read_shell_call(shell("event|unlisten", R"({"event":"qb://slip"})"));
  ASSERT_TRUE(unlisten);
  EXPECT_FALSE(std::get<ListenCall>(*unlisten).listen);
  // A listen call without an event is refused.
  EXPECT_FALSE(read_shell_call(shell("event|listen", "{}")));
}

struct WindowCase {
  const char* name;
  WindowOperation operation;
};

class WindowCallTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowCallTest, NamesItsOperation) {
  auto call = read_shell_call(shell(GetParam().name));
  ASSERT_TRUE(call) << call.error().outermost();
  EXPECT_EQ(std::get<WindowCall>(*call).operation, GetParam().operation);
}

// The internal toggle name maps to the same operation as the plain toggle name.
INSTANTIATE_TEST_SUITE_P(
    Operations, WindowCallTest,
    ::testing::Values(WindowCase{"window|minimize", WindowOperation::kMinimize},
                      WindowCase{"window|toggle_maximize", WindowOperation::kToggleMaximize},
                      WindowCase{"window|internal_toggle_maximize",
                                 WindowOperation::kToggleMaximize},
                      WindowCase{"window|close", WindowOperation::kClose},
                      WindowCase{"window|start_dragging", WindowOperation::kStartDragging}));

// The value must be a JSON boolean; a text such as "yes" is refused.
TEST(ReadShellCall, AlwaysOnTopNeedsABoolean) {
  auto on = read_shell_call(shell("window|set_always_on_top", R"({"value":true})"));
  ASSERT_TRUE(on);
  EXPECT_TRUE(std::get<AlwaysOnTopCall>(*on).value);
  auto wrong = read_shell_call(shell("window|set_always_on_top", R"({"value":"yes"})"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().outermost(), "window|set_always_on_top needs a boolean \"value\"");
}

// Each filter carries a name and a list of extensions, and multiple and directory may be present
// when they are false.
TEST(ReadShellCall, ReadsTheOpenDialogsFilters) {
  auto call = read_shell_call(shell(
      "dialog|open",
      R"({"options":{"filters":[{"name":"Sound","extensions":["wav","mp3"]}],"multiple":false,"directory":false}})"));
  ASSERT_TRUE(call) << call.error().outermost();
  const auto& filters = std::get<OpenDialogCall>(*call).filters;
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "Sound");
  EXPECT_EQ(filters[0].extensions, (std::vector<std::string>{"wav", "mp3"}));
}

TEST(ReadShellCall, TheOpenDialogPicksOneFileOnly) {
  // Only one file can be picked, so multiple or directory set to true is refused. A filter without
  // extensions is refused too, while args with no options at all are accepted.
  auto several = read_shell_call(shell("dialog|open", R"({"options":{"multiple":true}})"));
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().outermost(), "dialog|open supports a single file only (multiple)");
  auto folder = read_shell_call(shell("dialog|open", R"({"options":{"directory":true}})"));
  ASSERT_FALSE(folder);
  auto bad = read_shell_call(shell("dialog|open", R"({"options":{"filters":[{"name":"x"}]}})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(read_shell_call(shell("dialog|open", "{}")));
}

TEST(ReadShellCall, AskNeedsItsText) {
  auto ask = read_shell_call(shell("dialog|ask", R"({"text":"Delete this session?"})"));
  ASSERT_TRUE(ask);
  EXPECT_EQ(std::get<AskCall>(*ask).text, "Delete this session?");
  // The text must be a JSON string, and args that are not an object are refused as well.
  EXPECT_FALSE(read_shell_call(shell("dialog|ask", R"({"text":3})")));
  EXPECT_FALSE(read_shell_call(shell("dialog|ask", "[]")));
}

}  // namespace
}  // namespace qb
