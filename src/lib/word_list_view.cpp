/*
 * Builds the word-list reply from a word state and writes it as JSON. For each tier it lists the
 * built-in entries, marking those the user switched off, then the user's entries. Both are sorted
 * by phrase and shown with their censored forms in the state's censor style. After the tiers come
 * the merged allow set and the user's own allowed words.
 */
#include "lib/word_list_view.h"

#include <algorithm>
#include <shared_mutex>
#include <utility>

#include "base/json_write.h"
#include "lib/app_state.h"
#include "matcher/censor.h"

namespace qb {

WordListView make_word_list_view(const WordState& state) {
  WordListView view;
  for (Tier tier : kAllTiers) {
    TierView tier_view{
        tier, tier_label(tier), tier_blurb(tier), tier_enabled(state.overlay, tier), {}};
    for (const Entry& e : builtin_words()) {
      if (e.tier != tier) continue;
      // A built-in entry shows as enabled unless its phrase is in the overlay's removed set; a
      // tier that is switched off does not change this flag.
      tier_view.words.push_back({e.phrase, censor_word(e.phrase, state.censor),
                                 !state.overlay.removed.contains(e.phrase), false});
    }
    for (const Entry& e : state.overlay.added) {
      if (e.tier != tier) continue;
      tier_view.words.push_back({e.phrase, censor_word(e.phrase, state.censor), true, true});
    }
    // The sort is stable, so a built-in entry, pushed before a user entry of the same phrase,
    // stays ahead of it.
    std::stable_sort(tier_view.words.begin(), tier_view.words.end(),
                     [](const WordView& a, const WordView& b) { return a.phrase < b.phrase; });
    view.tiers.push_back(std::move(tier_view));
  }
  // state.allowed is the set built by build_active_list, holding the built-in allowed words plus
  // the user's; the order is the set's iteration order.
  view.allowed.assign(state.allowed.begin(), state.allowed.end());
  view.user_allowed.assign(state.overlay.allowed.begin(), state.overlay.allowed.end());
  return view;
}

WordListView word_list_view(const AppState& state) {
  // The read lock is held while the view is built; JSON is written later from the returned copy,
  // without the lock.
  std::shared_lock lock(state.word_state->mutex);
  return make_word_list_view(state.word_state->value);
}

std::string word_list_view_json(const WordListView& view) {
  json::Writer w;
  w.begin_object();
  w.key("tiers").begin_array();
  for (const TierView& t : view.tiers) {
    w.begin_object();
    w.key("tier").string(word(t.tier));
    w.key("label").string(t.label);
    w.key("blurb").string(t.blurb);
    w.key("enabled").boolean(t.enabled);
    w.key("words").begin_array();
    for (const WordView& v : t.words) {
      w.begin_object();
      w.key("phrase").string(v.phrase);
      w.key("censored").string(v.censored);
      w.key("enabled").boolean(v.enabled);
      w.key("custom").boolean(v.custom);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("allowed").begin_array();
  for (const std::string& text : view.allowed) w.string(text);
  w.end_array();
  w.key("userAllowed").begin_array();
  for (const std::string& text : view.user_allowed) w.string(text);
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace qb
