import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WordListView } from "../../../web/src/types";
import { builtInAllowed, chipTitle, wordsView } from "../../../web/src/views/words";
import { answer, bridge, fakeApp, flush, mount, resetBridge, texts, unmountAll } from "./support";

vi.mock("../../../web/src/bridge", async () => (await import("./support")).bridge);

beforeEach(() => resetBridge());
afterEach(() => unmountAll());

function list(overrides: Partial<WordListView> = {}): WordListView {
  return {
    tiers: [
      {
        tier: "mild",
        label: "Mild",
        blurb: "Barely counts.",
        enabled: true,
        words: [
          { phrase: "crap", censored: "c***", enabled: true, custom: false },
          { phrase: "heck", censored: "h***", enabled: true, custom: true },
        ],
      },
      {
        tier: "strong",
        label: "Strong",
        blurb: "The real ones.",
        enabled: true,
        words: [{ phrase: "fuck", censored: "f***", enabled: false, custom: false }],
      },
      { tier: "blasphemy", label: "Blasphemy", blurb: "Oh my.", enabled: false, words: [] },
      { tier: "slur", label: "Slurs", blurb: "Never.", enabled: false, words: [] },
    ],
    allowed: ["assassin", "classic", "shift"],
    userAllowed: [],
    ...overrides,
  };
}

const inputs = (area: HTMLElement) => area.querySelectorAll<HTMLInputElement>(".adder input[type=text]");
const byText = (area: HTMLElement, text: string) =>
  [...area.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === text) as HTMLElement;

describe("rules", () => {
  it.each([
    [{ enabled: true, custom: true }, "Delete this word"],
    [{ enabled: true, custom: false }, "Stop counting this"],
    [{ enabled: false, custom: false }, "Count this again"],
    [{ enabled: false, custom: true }, "Count this again"],
  ])("chip of %o is titled %s", (word, title) => {
    expect(chipTitle({ phrase: "x", censored: "x", ...word })).toBe(title);
  });

  it.each([
    [["a", "b"], [], "a, b"],
    [["a", "b"], ["a"], "b"],
    [["a"], ["a"], "None."],
    [[], [], "None."],
  ])("built-in list of %o without %o is %s", (allowed, userAllowed, text) => {
    expect(builtInAllowed({ tiers: [], allowed, userAllowed })).toBe(text);
  });
});

describe("words view", () => {
  it("reads the list, then shows the tiers, the add form and the allowed words", async () => {
    answer({ word_list: list() });
    const area = mount(wordsView(fakeApp()));
    expect(texts(area, ".words .note")).toEqual(["Reading the word list…"]);
    await flush();
    expect(texts(area, ".tier h3")).toEqual(["Mild", "Strong", "Blasphemy", "Slurs", "Add your own", "Never count these"]);
    const off = [...area.querySelectorAll(".tier")].map(
      (t) => [...t.children].find((c) => c.classList.contains("note"))?.textContent ?? null,
    );
    expect(off.slice(0, 4)).toEqual([
      null,
      null,
      "Switched off — nothing in here will beep.",
      "Switched off — nothing in here will beep.",
    ]);
    expect(area.querySelectorAll(".tier")[3].querySelector(".empty")?.textContent).toBe(
      "Nothing in here yet. Add one below.",
    );
    expect(area.querySelector(".allowed .empty")?.textContent).toBe("You haven't added any yet.");
    expect(area.querySelector("details .note")?.textContent).toBe("assassin, classic, shift");
    const chip = area.querySelector('.chip[data-off="true"]') as HTMLElement;
    expect(chip.querySelector(".chip__x")?.textContent).toBe("+");
    expect(chip.querySelector(".chip__x")?.getAttribute("title")).toBe("Count this again");
    expect((area.querySelector("select") as HTMLSelectElement).value).toBe("strong");
  });

  it("a failed first read keeps the waiting note", async () => {
    const app = fakeApp();
    answer({ word_list: () => Promise.reject("Could not read the word list") });
    const area = mount(wordsView(app));
    await flush();
    expect(texts(area, ".words .note")).toEqual(["Reading the word list…"]);
    expect(app.toasts).toEqual(["Could not read the word list"]);
  });

  it("the toggle swaps tiles for plain phrases without a command", async () => {
    answer({ word_list: list() });
    const area = mount(wordsView(fakeApp()));
    await flush();
    const toggle = area.querySelector(".view__head .pill") as HTMLElement;
    toggle.click();
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    expect(toggle.textContent).toBe("Hide the words");
    expect(texts(area, ".chip__plain")).toEqual(["crap", "heck", "fuck"]);
    expect(area.querySelectorAll(".tier__grid .tile").length).toBe(0);
    toggle.click();
    expect(toggle.textContent).toBe("Show the words");
    expect(texts(area, ".tier__grid .tile")).toEqual(["c***", "h***", "f***"]);
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a tier switch", (a: HTMLElement) => a.querySelectorAll<HTMLElement>(".tier .switch")[2], "set_tier_enabled", { tier: "blasphemy", enabled: true }],
    ["an enabled built-in word", (a: HTMLElement) => a.querySelectorAll<HTMLElement>(".chip__x")[0], "set_word_enabled", { phrase: "crap", enabled: false }],
    ["a user word", (a: HTMLElement) => a.querySelectorAll<HTMLElement>(".chip__x")[1], "set_word_enabled", { phrase: "heck", enabled: false }],
    ["a switched-off word", (a: HTMLElement) => a.querySelectorAll<HTMLElement>(".chip__x")[2], "set_word_enabled", { phrase: "fuck", enabled: true }],
  ])("clicking %s sends %s", async (_name, pick, command, args) => {
    answer({ word_list: list(), [command]: list({ userAllowed: [] }) });
    const area = mount(wordsView(fakeApp()));
    await flush();
    pick(area).click();
    await flush();
    expect(bridge.invoke).toHaveBeenLastCalledWith(command, args);
  });

  it("adds the trimmed phrase to the chosen tier and focuses the new input", async () => {
    const added = list();
    added.tiers[3].words = [{ phrase: "newword", censored: "n******", enabled: true, custom: true }];
    answer({ word_list: list(), add_word: added });
    const area = mount(wordsView(fakeApp()));
    await flush();
    const select = area.querySelector("select") as HTMLSelectElement;
    select.value = "slur";
    select.dispatchEvent(new Event("change"));
    inputs(area)[0].value = "  newword ";
    byText(area, "Add").click();
    await flush();
    expect(bridge.invoke).toHaveBeenLastCalledWith("add_word", { phrase: "newword", tier: "slur" });
    expect(area.querySelectorAll(".tier")[3].querySelector(".tile")?.textContent).toBe("n******");
    expect((area.querySelector("select") as HTMLSelectElement).value).toBe("slur");
    expect(document.activeElement).toBe(inputs(area)[0]);
  });

  it("spaces only send nothing; a refusal is toasted and the text stays", async () => {
    const app = fakeApp();
    answer({ word_list: list(), add_word: () => Promise.reject("That's too short to match anything useful.") });
    const area = mount(wordsView(app));
    await flush();
    const input = inputs(area)[0];
    input.value = "   ";
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await flush();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    input.value = "a";
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await flush();
    expect(app.toasts).toEqual(["That's too short to match anything useful."]);
    expect(inputs(area)[0]).toBe(input);
    expect(input.value).toBe("a");
    expect(input.getAttribute("maxlength")).toBe("40");
  });

  it("ignores and unignores words; the user's words are sorted and left out of the built-in list", async () => {
    answer({
      word_list: list(),
      allow_word: list({ allowed: ["assassin", "classic", "shift", "zebra"], userAllowed: ["zebra", "shift"] }),
      unallow_word: list(),
    });
    const area = mount(wordsView(fakeApp()));
    await flush();
    inputs(area)[1].value = " zebra ";
    byText(area, "Ignore it").click();
    await flush();
    expect(bridge.invoke).toHaveBeenLastCalledWith("allow_word", { phrase: "zebra" });
    expect([...area.querySelectorAll(".allowed .chip")].map((c) => c.firstChild?.textContent)).toEqual([
      "shift",
      "zebra",
    ]);
    expect(area.querySelector("details .note")?.textContent).toBe("assassin, classic");
    (area.querySelector(".allowed .chip__x") as HTMLElement).click();
    await flush();
    expect(bridge.invoke).toHaveBeenLastCalledWith("unallow_word", { phrase: "shift" });
    expect(area.querySelector(".allowed .empty")).not.toBeNull();
  });
});
