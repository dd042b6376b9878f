/*
 * Builds the JSON payload strings for the page's events with json::Writer. Both transcript
 * payloads share one writer routine that takes the two segment lists as pointers, and a null
 * pointer picks the null form the header describes.
 */
#include "lib/event_payloads.h"

namespace qb {

namespace {

std::string transcript_payload(const std::vector<Segment>* interim,
                               const std::vector<Segment>* committed) {
  json::Writer writer;
  writer.begin_object();
  write_segments_field(writer, "interim", interim);
  write_segments_field(writer, "committed", committed);
  writer.end_object();
  return writer.take();
}

}  // namespace

std::string interim_transcript_payload(const std::vector<Segment>& interim) {
  // A null committed pointer gives the `"committed": null` form the header documents for a line
  // that may still change.
  return transcript_payload(&interim, nullptr);
}

std::string committed_transcript_payload(const std::vector<Segment>& committed) {
  // An empty interim list, rather than a null one, gives the `"interim": []` form for a finished
  // line.
  const std::vector<Segment> none;
  return transcript_payload(&none, &committed);
}

std::string slip_payload(const SlipNotice& slip) {
  json::Writer writer;
  writer.begin_object();
  writer.key("censored").string(slip.censored);
  writer.key("tier").string(slip.tier);
  writer.key("phrase").string(slip.phrase);
  writer.key("total").number(slip.total);
  write_top_field(writer, "top", slip.top);
  writer.end_object();
  return writer.take();
}

std::string error_payload(std::string_view text) {
  return json::quoted(text);
}

std::string stats_save_error_text(const Error& save_error) {
  return "Could not save your stats: " + save_error.outermost();
}

}  // namespace qb
