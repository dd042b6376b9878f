// The built-in vocabulary. Phrases are lower-case ASCII; the infix flag comes
// from the rule in make_entries().
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "matcher/word_list.h"

namespace qb {
namespace {

// Each array's declared size must match its list, since spare slots would be empty phrases that
// make_entries turns into entries.
constexpr std::array<std::string_view, 26> kMild = {
    "damn",   "dammit", "damnit", "hell",   "crap",    "crappy",  "ass",      "arse",   "arsehole",
    "bloody", "bugger", "piss",   "pissed", "pissing", "sod off", "bollocks", "wanky",  "git",
    "twit",   "prat",   "berk",   "blimey", "sucks",   "screwed", "frigging", "friggin"};

constexpr std::array<std::string_view, 44> kStrong = {
    "shit",           "shitty",  "shite",      "bullshit", "shithead",   "horseshit",
    "dogshit",        "fuck",    "fucker",     "fucking",  "fucked",     "motherfucker",
    "clusterfuck",    "fuckup",  "bitch",      "bitching", "bastard",    "cunt",
    "twat",           "wanker",  "tosser",     "dick",     "dickhead",   "dickish",
    "prick",          "cock",    "cocksucker", "knob",     "asshole",    "assholes",
    "jackass",        "dumbass", "smartass",   "badass",   "douche",     "douchebag",
    "son of a bitch", "whore",   "slut",       "skank",    "bollocking", "minge",
    "shagging",       "wank"};

// The phrases here that contain spaces never match inside words and are found only as whole
// phrases starting at a word; the two single-word ones get the infix flag.
constexpr std::array<std::string_view, 12> kBlasphemy = {"goddamn",
                                                         "goddamnit",
                                                         "god damn",
                                                         "jesus christ",
                                                         "jesus h christ",
                                                         "oh my god",
                                                         "for christs sake",
                                                         "for gods sake",
                                                         "christ almighty",
                                                         "holy shit",
                                                         "jesus fucking christ",
                                                         "lord almighty"};

// Short or common words that would catch too much inside longer ones.
constexpr std::array<std::string_view, 14> kNoInfix = {"ass",  "git",  "arse",  "hell", "dick",
                                                       "cock", "knob", "twit",  "crap", "piss",
                                                       "damn", "wank", "minge", "bitch"};

// These phrases form no tier; they go into the allow set. A listed word is never caught as a whole
// word, and a listed phrase with a space protects every catch lying inside it. For example,
// "scunthorpe" holds an infix entry of 4 bytes, is within 4 + 7 = 11 bytes, and would be caught
// but for this list.
constexpr std::array<std::string_view, 83> kAllowed = {
    "assassin",    "assassinate", "assassination", "assess",    "assessment",   "asset",
    "assets",      "assign",      "assignment",    "assist",    "assistant",    "associate",
    "association", "assume",      "assumption",    "assure",    "bass",         "brass",
    "class",       "classic",     "classical",     "compass",   "embassy",      "glass",
    "grass",       "harass",      "harassment",    "mass",      "massive",      "pass",
    "passage",     "passenger",   "passion",       "passive",   "password",     "potassium",
    "sass",        "surpass",     "cassette",      "casserole", "cockpit",      "cocktail",
    "cockroach",   "peacock",     "shuttlecock",   "cocoa",     "dickens",      "dictionary",
    "dictate",     "dickinson",   "benedict",      "shiitake",  "shih tzu",     "scunthorpe",
    "penistone",   "cockburn",    "hellhole",      "hello",     "hellenic",     "shell",
    "shelled",     "michelle",    "othello",       "analysis",  "analyst",      "analytics",
    "titan",       "titanium",    "title",         "titles",    "constitution", "substitute",
    "institute",   "cumulative",  "circumstance",  "document",  "accumulate",   "clitheroe",
    "shift",       "shifts",      "shifted",       "shifting",  "quibbet"};

// "hell" gives false because it is listed in kNoInfix, "god damn" gives false because it has a
// space, and "shit" gives true.
bool builtin_infix(std::string_view phrase) {
  if (phrase.find(' ') != std::string_view::npos) return false;
  return std::find(kNoInfix.begin(), kNoInfix.end(), phrase) == kNoInfix.end();
}

// Entries come mild, then strong, then blasphemy, each tier in table order; build_active_list's
// stable sort keeps this order among equal phrases.
std::vector<Entry> make_entries() {
  std::vector<Entry> entries;
  entries.reserve(kMild.size() + kStrong.size() + kBlasphemy.size());
  auto add_tier = [&](std::span<const std::string_view> phrases, Tier tier) {
    for (std::string_view phrase : phrases) {
      entries.push_back({std::string(phrase), tier, builtin_infix(phrase)});
    }
  };
  add_tier(kMild, Tier::kMild);
  add_tier(kStrong, Tier::kStrong);
  add_tier(kBlasphemy, Tier::kBlasphemy);
  return entries;
}

}  // namespace

// Built once on the first call; the initialisation of a local static is thread-safe, and the
// reference stays valid for the program's life.
const std::vector<Entry>& builtin_words() {
  static const std::vector<Entry> entries = make_entries();
  return entries;
}

// A view over the constant table; no copy is made.
std::span<const std::string_view> builtin_allowed() {
  return kAllowed;
}

}  // namespace qb
