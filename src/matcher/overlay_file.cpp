/*
 * Reads and writes the user's word-list overlay as JSON. parse_overlay_file parses strictly and
 * rejects the whole file on any fault: a repeated known key, a wrong root type, or a present
 * member of the wrong shape. A missing member simply stays empty. read_overlay feeds it the data
 * file's bytes and records whether an unusable file stood there, and load_word_state builds the
 * active list from the result. overlay_file_text always writes all four members in a fixed order,
 * and save_overlay hands that text to save_file together with the keep flag.
 */
#include "matcher/overlay_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "base/regular_file.h"
#include "base/save_file.h"

namespace qb {
namespace {

// Only these keys are read, so a repeat of any other key is harmless: its value is never looked
// at.
constexpr std::array<std::string_view, 4> kOverlayKeys = {"added", "removed", "allowed", "tiers"};
constexpr std::array<std::string_view, 3> kEntryKeys = {"phrase", "tier", "infix"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A repeated key of ours (top level, or in an entry of "added") spoils the
// file; repeats among skipped keys and inside skipped values do not.
bool has_fatal_duplicate(const std::vector<json::DuplicateKey>& duplicates) {
  for (const json::DuplicateKey& dup : duplicates) {
    if (dup.path.empty() && is_one_of(kOverlayKeys, dup.key)) return true;
    // A path of "added" then "[]" is how a key inside one element of the added array shows up.
    bool in_entry = dup.path.size() == 2 && dup.path[0] == "added" && dup.path[1] == "[]";
    if (in_entry && is_one_of(kEntryKeys, dup.key)) return true;
  }
  return false;
}

std::optional<Entry> read_entry(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto phrase = value.find("phrase");
  auto tier = value.find("tier");
  auto infix = value.find("infix");
  // All three keys must be present; any extra key in an entry is ignored.
  if (phrase == value.end() || tier == value.end() || infix == value.end()) return std::nullopt;
  if (!phrase->is_string() || !infix->is_boolean()) return std::nullopt;
  auto tier_value = read_tier_word(*tier);
  if (!tier_value) return std::nullopt;
  // The phrase is kept as written, without passing through normalize_phrase.
  return Entry{phrase->get<std::string>(), *tier_value, infix->get<bool>()};
}

std::optional<TextSet> read_text_set(const json::Value& value) {
  if (!value.is_array()) return std::nullopt;
  TextSet texts;
  for (const json::Value& item : value) {
    if (!item.is_string()) return std::nullopt;
    // Repeats in the array collapse, because TextSet keeps each text once: ["a","a"] gives one
    // text.
    texts.insert(item.get<std::string>());
  }
  return texts;
}

std::optional<TierSwitch> read_tier_switch(const json::Value& value) {
  // A switch must be exactly a two-element array holding a tier word and a boolean, e.g.
  // ["blasphemy", true].
  if (!value.is_array() || value.size() != 2 || !value[1].is_boolean()) return std::nullopt;
  auto tier = read_tier_word(value[0]);
  if (!tier) return std::nullopt;
  return TierSwitch{*tier, value[1].get<bool>()};
}

}  // namespace

std::optional<Overlay> parse_overlay_file(std::string_view bytes) {
  auto parsed = json::parse_strict(bytes);
  // A parse failure or a fatal duplicate gives nullopt, so no part of a damaged file is
  // half-applied.
  if (!parsed || has_fatal_duplicate(parsed->duplicates)) return std::nullopt;
  const json::Value& root = parsed->value;
  if (!root.is_object()) return std::nullopt;

  Overlay overlay;
  // Every member is optional and defaults to empty, but one that is present and malformed rejects
  // the file.
  if (auto it = root.find("added"); it != root.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const json::Value& item : *it) {
      auto entry = read_entry(item);
      if (!entry) return std::nullopt;
      overlay.added.push_back(std::move(*entry));
    }
  }
  if (auto it = root.find("removed"); it != root.end()) {
    auto texts = read_text_set(*it);
    if (!texts) return std::nullopt;
    overlay.removed = std::move(*texts);
  }
  if (auto it = root.find("allowed"); it != root.end()) {
    auto texts = read_text_set(*it);
    if (!texts) return std::nullopt;
    overlay.allowed = std::move(*texts);
  }
  if (auto it = root.find("tiers"); it != root.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const json::Value& item : *it) {
      auto tier_switch = read_tier_switch(item);
      // Kept in file order, repeats of a tier included, so the first-one-decides rule still holds.
      if (!tier_switch) return std::nullopt;
      overlay.tiers.push_back(*tier_switch);
    }
  }
  return overlay;
}

Overlay read_overlay(const std::filesystem::path& data_dir, bool& keep_unread_file) {
  DataFileBytes file = read_data_file(data_dir / kWordListFile);
  // Bytes that could not be read are treated the same as bytes that do not parse.
  std::optional<Overlay> overlay = file.bytes ? parse_overlay_file(*file.bytes) : std::nullopt;
  // A missing file gives false. A file that stands there but is unreadable or unusable gives true,
  // so the next save keeps it aside.
  keep_unread_file = !overlay && !file.missing;
  return std::move(overlay).value_or(Overlay{});
}

WordState load_word_state(const std::filesystem::path& data_dir, CensorStyle censor,
                          bool& keep_unread_file) {
  ActiveList active = build_active_list(read_overlay(data_dir, keep_unread_file));
  return WordState{std::move(active.words), std::move(active.overlay), std::move(active.allowed),
                   censor};
}

// Empty members are still written, in the same shapes parse_overlay_file accepts.
std::string overlay_file_text(const Overlay& overlay) {
  json::Writer w(json::Writer::Style::kPretty);
  w.begin_object();
  w.key("added").begin_array();
  for (const Entry& e : overlay.added) {
    w.begin_object();
    w.key("phrase").string(e.phrase);
    w.key("tier").string(word(e.tier));
    w.key("infix").boolean(e.infix);
    w.end_object();
  }
  w.end_array();
  w.key("removed").begin_array();
  for (const std::string& text : overlay.removed) w.string(text);
  w.end_array();
  w.key("allowed").begin_array();
  for (const std::string& text : overlay.allowed) w.string(text);
  w.end_array();
  w.key("tiers").begin_array();
  for (const TierSwitch& s : overlay.tiers) {
    w.begin_array().string(word(s.tier)).boolean(s.enabled).end_array();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

Result<> save_overlay(const std::filesystem::path& data_dir, const Overlay& overlay,
                      bool& keep_unread_file) {
  auto saved = save_file(data_dir, kWordListFile, overlay_file_text(overlay), keep_unread_file, {});
  // Only the first element of the error's chain is passed on.
  if (!saved) return fail(saved.error().chain().front());
  return {};
}

}  // namespace qb
