// The word-list view: tiers and their words, the user's own words, and the
// words that never count.
import { api } from "../api";
import { element, pageTitle, rerender } from "../helpers";
import type { Tier, TierView, WordListView, WordView } from "../types";
import type { App, View } from "../view";
import { switchButton } from "./switch";

const tierOptions: [Tier, string][] = [
  ["mild", "Mild"],
  ["strong", "Strong"],
  ["blasphemy", "Blasphemy"],
  ["slur", "Slur"],
];

export function chipTitle(word: WordView): string {
  if (!word.enabled) return "Count this again";
  return word.custom ? "Delete this word" : "Stop counting this";
}

// What a chip's button does to its word, said with the word: the title's own words.
export function chipName(word: WordView): string {
  if (!word.enabled) return `Count ${word.phrase} again`;
  return word.custom ? `Delete ${word.phrase}` : `Stop counting ${word.phrase}`;
}

// The built-in allowed words: the whole allow set without the user's own.
export function builtInAllowed(reply: WordListView): string {
  const mine = new Set(reply.userAllowed);
  const words = reply.allowed.filter((w) => !mine.has(w));
  return words.length === 0 ? "None." : words.join(", ");
}

function byCodeUnits(a: string, b: string): number {
  if (a < b) return -1;
  return a > b ? 1 : 0;
}

export function wordsView(app: App): View {
  let reply: WordListView | null = null;
  let chosenTier: Tier = "strong";
  let showWords = false;

  const toggle = element(
    "button",
    { class: "pill", type: "button", "aria-pressed": "false" },
    "Show the words",
  );
  const head = element(
    "div",
    { class: "view__head" },
    element(
      "div",
      { style: "display:flex;flex-direction:column;gap:6px;min-width:0" },
      pageTitle("Word list"),
      element("p", null, "What counts, what doesn't, and what it should stop flagging."),
    ),
    toggle,
  );
  const container = element("div", { class: "words" });
  const root = element("div", { style: "display:contents" }, head, container);

  // The one word-list command on its way, if any: until it answers no other is sent.
  let sending = false;

  // One command; its reply redraws the view, its failure is only toasted.
  async function act(command: () => Promise<WordListView>): Promise<boolean> {
    if (sending) return false;
    sending = true;
    try {
      reply = await command();
    } catch (reason) {
      app.toast(String(reason));
      return false;
    } finally {
      sending = false;
    }
    draw();
    return true;
  }

  function chip(word: WordView): HTMLElement {
    const face = showWords
      ? element("span", { class: "chip__plain" }, word.phrase)
      : element("span", { class: "tile" }, word.censored);
    const button = element(
      "button",
      {
        class: "chip__x",
        type: "button",
        title: chipTitle(word),
        "aria-label": chipName(word),
        "data-focus": `word:${word.phrase}`,
      },
      word.enabled ? "×" : "+",
    );
    button.addEventListener(
      "click",
      () => void act(() => api.setWordEnabled(word.phrase, !word.enabled)),
    );
    return element(
      "div",
      { class: "chip", "data-off": word.enabled ? "false" : "true" },
      face,
      button,
    );
  }

  function tierSection(tier: TierView): HTMLElement {
    const labelId = `tier-title-${tier.tier}`;
    const toggleTier = switchButton(
      tier.enabled,
      labelId,
      `tier:${tier.tier}`,
      () => void act(() => api.setTierEnabled(tier.tier, !tier.enabled)),
    );
    const grid = element("div", { class: "tier__grid" });
    if (tier.words.length === 0) {
      grid.append(element("span", { class: "empty" }, "Nothing in here yet. Add one below."));
    } else {
      for (const word of tier.words) grid.append(chip(word));
    }
    return element(
      "section",
      { class: "tier" },
      element(
        "div",
        { class: "tier__head" },
        element("h3", { id: labelId, "aria-level": 2 }, tier.label),
        element("p", null, tier.blurb),
        toggleTier,
      ),
      tier.enabled
        ? null
        : element("p", { class: "note" }, "Switched off — nothing in here will beep."),
      grid,
    );
  }

  function addSection(): HTMLElement {
    const input = element("input", {
      type: "text",
      placeholder: "Add a word or phrase",
      maxlength: "40",
      "aria-label": "Word to add",
      "data-focus": "add-phrase",
    });
    const select = element("select", { "aria-label": "Which tier", "data-focus": "add-tier" });
    for (const [value, label] of tierOptions) select.append(element("option", { value }, label));
    select.value = chosenTier;
    select.addEventListener("change", () => {
      chosenTier = select.value as Tier;
    });
    const button = element(
      "button",
      { class: "btn btn--small btn--primary", type: "button", "data-focus": "add" },
      "Add",
    );
    const add = async () => {
      const phrase = input.value.trim();
      if (phrase === "") return;
      if (await act(() => api.addWord(phrase, chosenTier))) {
        container.querySelector<HTMLInputElement>(".adder input[type=text]")?.focus();
      }
    };
    button.addEventListener("click", () => void add());
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") void add();
    });
    return element(
      "section",
      { class: "tier" },
      element("div", { class: "tier__head" }, element("h3", { "aria-level": 2 }, "Add your own")),
      element(
        "p",
        { class: "note" },
        "Whatever you actually say. Single words also catch the longer versions built on them.",
      ),
      element("div", { class: "adder" }, input, select, button),
    );
  }

  function allowedSection(current: WordListView): HTMLElement {
    const allowed = element("div", { class: "allowed" });
    if (current.userAllowed.length === 0) {
      allowed.append(element("span", { class: "empty" }, "You haven't added any yet."));
    } else {
      for (const word of [...current.userAllowed].sort(byCodeUnits)) {
        const button = element(
          "button",
          {
            class: "chip__x",
            type: "button",
            title: "Count this again",
            "aria-label": `Stop ignoring ${word}`,
            "data-focus": `allowed:${word}`,
          },
          "×",
        );
        button.addEventListener("click", () => void act(() => api.unallowWord(word)));
        allowed.append(element("div", { class: "chip" }, word, button));
      }
    }
    const input = element("input", {
      type: "text",
      placeholder: "Add a word to ignore",
      maxlength: "40",
      "aria-label": "Word to ignore",
      "data-focus": "allow-phrase",
    });
    const button = element(
      "button",
      { class: "btn btn--small", type: "button", "data-focus": "allow" },
      "Ignore it",
    );
    const allow = () => {
      const phrase = input.value.trim();
      if (phrase === "") return;
      void act(() => api.allowWord(phrase));
    };
    button.addEventListener("click", allow);
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") allow();
    });
    return element(
      "section",
      { class: "tier" },
      element(
        "div",
        { class: "tier__head" },
        element("h3", { "aria-level": 2 }, "Never count these"),
      ),
      element(
        "p",
        { class: "note" },
        'Innocent words that contain a rude one — "classic", "assassin", "shift". Tapping "Not a swear" on a slip adds to this list.',
      ),
      element("span", { class: "eyebrow" }, "Yours"),
      allowed,
      element("div", { class: "adder" }, input, button),
      element(
        "details",
        null,
        element(
          "summary",
          { style: "cursor:pointer;font-size:13px", "data-focus": "built-in" },
          "See the built-in list",
        ),
        element("p", { class: "note", style: "margin-top:10px" }, builtInAllowed(current)),
      ),
    );
  }

  function draw(): void {
    rerender(container, () => {
      if (!reply) {
        container.append(element("p", { class: "note" }, "Reading the word list…"));
        return;
      }
      for (const tier of reply.tiers) container.append(tierSection(tier));
      container.append(addSection(), allowedSection(reply));
    });
  }

  toggle.addEventListener("click", () => {
    showWords = !showWords;
    toggle.setAttribute("aria-pressed", showWords ? "true" : "false");
    toggle.textContent = showWords ? "Hide the words" : "Show the words";
    draw();
  });

  return {
    el: root,
    mounted() {
      draw();
      api.wordList().then(
        (first) => {
          reply = first;
          draw();
        },
        (reason: unknown) => {
          app.toast(String(reason));
          draw();
        },
      );
    },
  };
}
