/*
 * Checks how a batch of page events becomes a single script call, and how listener registrations
 * decide which events are sent. Payloads are already JSON text and are spliced into the call
 * unchanged.
 */
#include "host/page_events.h"

#include <gtest/gtest.h>

#include <vector>

namespace qb {
namespace {

TEST(EventDeliveryScript, CarriesEveryEventInOrderInOneCall) {
  // Three events go into one array in the order given, and each payload appears as a JSON value,
  // not as a quoted string.
  std::vector<PageEvent> batch = {{"qb://slip", R"({"total":1})"},
                                  {"qb://transcript", R"({"interim":null,"committed":[]})"},
                                  {"qb://stopped", "null"}};
  EXPECT_EQ(event_delivery_script(batch),
            R"(window.__quibbetEvents([{"event":"qb://slip","payload":{"total":1}},)"
            R"({"event":"qb://transcript","payload":{"interim":null,"committed":[]}},)"
            R"({"event":"qb://stopped","payload":null}]))");
}

TEST(EventDeliveryScript, TextPayloadsStayJsonStrings) {
  // A payload that is a JSON string keeps its escaped quotes and its closing script tag text
  // exactly as given.
  std::vector<PageEvent> batch = {{"qb://error", R"("It said \"no\" </script>")"}};
  EXPECT_EQ(
      event_delivery_script(batch),
      R"(window.__quibbetEvents([{"event":"qb://error","payload":"It said \"no\" </script>"}]))");
}

TEST(EventListenersTest, AnEventIsSentOnlyWhileListenedTo) {
  EventListeners listeners;
  EXPECT_FALSE(listeners.listened("qb://slip"));
  // Listening twice and then unlistening once leaves the event unheard, so registrations are not
  // counted. A second unlisten changes nothing.
  listeners.listen("qb://slip");
  listeners.listen("qb://slip");
  EXPECT_TRUE(listeners.listened("qb://slip"));
  EXPECT_FALSE(listeners.listened("qb://stopped"));
  listeners.unlisten("qb://slip");
  EXPECT_FALSE(listeners.listened("qb://slip"));
  listeners.unlisten("qb://slip");
  EXPECT_FALSE(listeners.listened("qb://slip"));
}

}  // namespace
}  // namespace qb
