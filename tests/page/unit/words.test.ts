import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WordListView } from "../../../web/src/types";
import { builtInAllowed, chipTitle, wordsView } from "../../../web/src/views/words";
import {
  answer,
  bridge,
  fakeApp,
  flush,
  holdReplies,
  mount,
  resetBridge,
  texts,
  unmountAll,
} from "./support";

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

const inputs = (area: HTMLElement) =>
  area.querySelectorAll<HTMLInputElement>(".adder input[type=text]");
const byText = (area: HTMLElement, text: string) =>
  [...area.querySelectorAll<HTMLElement>("button")].find(
    (b) => b.textContent === text,
  ) as HTMLElement;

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
    expect(texts(area, ".tier h3")).toEqual([
      "Mild",
      "Strong",
      "Blasphemy",
      "Slurs",
      "Add your own",
      "Never count these",
    ]);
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
    [
      "a tier switch",
      (a: HTMLElement) => a.querySelectorAll<HTMLElement>(".tier .switch")[2],
      "set_tier_enabled",
      { tier: "blasphemy", enabled: true },
    ],
    [
      "an enabled built-in word",
      (a: HTMLElement) => a.querySelectorAll<HTMLElement>(".chip__x")[0],
      "set_word_enabled",
      { phrase: "crap", enabled: false },
    ],
    [
      "a user word",
      (a: HTMLElement) => a.querySelectorAll<HTMLElement>(".chip__x")[1],
      "set_word_enabled",
      { phrase: "heck", enabled: false },
    ],
    [
      "a switched-off word",
      (a: HTMLElement) => a.querySelectorAll<HTMLElement>(".chip__x")[2],
      "set_word_enabled",
      { phrase: "fuck", enabled: true },
    ],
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
    added.tiers[3].words = [
      { phrase: "newword", censored: "n******", enabled: true, custom: true },
    ];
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
    answer({
      word_list: list(),
      add_word: () => Promise.reject("That's too short to match anything useful."),
    });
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
      allow_word: list({
        allowed: ["assassin", "classic", "shift", "zebra"],
        userAllowed: ["zebra", "shift"],
      }),
      unallow_word: list(),
    });
    const area = mount(wordsView(fakeApp()));
    await flush();
    inputs(area)[1].value = " zebra ";
    byText(area, "Ignore it").click();
    await flush();
    expect(bridge.invoke).toHaveBeenLastCalledWith("allow_word", { phrase: "zebra" });
    expect(
      [...area.querySelectorAll(".allowed .chip")].map((c) => c.firstChild?.textContent),
    ).toEqual(["shift", "zebra"]);
    expect(area.querySelector("details .note")?.textContent).toBe("assassin, classic");
    (area.querySelector(".allowed .chip__x") as HTMLElement).click();
    await flush();
    expect(bridge.invoke).toHaveBeenLastCalledWith("unallow_word", { phrase: "shift" });
    expect(area.querySelector(".allowed .empty")).not.toBeNull();
  });
});

describe("one intent, one change", () => {
  // The user's own allowed words sit beside the built-in ones, so that every control shows.
  const start = () =>
    list({ allowed: ["assassin", "classic", "shift", "zebra"], userAllowed: ["zebra", "shift"] });
  const edited = (change: (l: WordListView) => void) => {
    const l = start();
    change(l);
    return l;
  };
  const chipButton = (i: number) => (a: HTMLElement) =>
    a.querySelectorAll<HTMLElement>(".tier__grid .chip__x")[i];
  const typeInto = (i: number, text: string) => (a: HTMLElement) => {
    inputs(a)[i].value = text;
  };

  interface Control {
    name: string;
    // What a person does first, such as typing the word.
    ready?: (area: HTMLElement) => void;
    // Found afresh at every press: after a redraw another control may lie there.
    at: (area: HTMLElement) => HTMLElement;
    command: string;
    args: Record<string, unknown>;
    // The reply, which the next press finds drawn.
    reply: WordListView;
    // Pressed with Enter, not clicked.
    typed?: boolean;
  }

  const clicked: Control[] = [
    {
      name: "an own word's ×",
      at: chipButton(1),
      command: "set_word_enabled",
      args: { phrase: "heck", enabled: false },
      reply: edited((l) => (l.tiers[0].words = l.tiers[0].words.slice(0, 1))),
    },
    {
      name: "a built-in word's ×",
      at: chipButton(0),
      command: "set_word_enabled",
      args: { phrase: "crap", enabled: false },
      reply: edited((l) => (l.tiers[0].words[0].enabled = false)),
    },
    {
      name: "a switched-off word's +",
      at: chipButton(2),
      command: "set_word_enabled",
      args: { phrase: "fuck", enabled: true },
      reply: edited((l) => (l.tiers[1].words[0].enabled = true)),
    },
    {
      name: "a tier switch",
      at: (a) => a.querySelectorAll<HTMLElement>(".tier .switch")[2],
      command: "set_tier_enabled",
      args: { tier: "blasphemy", enabled: true },
      reply: edited((l) => (l.tiers[2].enabled = true)),
    },
    {
      name: "Add",
      ready: typeInto(0, "bonk"),
      at: (a) => byText(a, "Add"),
      command: "add_word",
      args: { phrase: "bonk", tier: "strong" },
      reply: edited((l) =>
        l.tiers[1].words.push({ phrase: "bonk", censored: "b***", enabled: true, custom: true }),
      ),
    },
    {
      name: "Ignore it",
      ready: typeInto(1, "scrap"),
      at: (a) => byText(a, "Ignore it"),
      command: "allow_word",
      args: { phrase: "scrap" },
      reply: edited((l) => {
        l.allowed.push("scrap");
        l.userAllowed.push("scrap");
      }),
    },
    {
      name: "an allowed word's ×",
      at: (a) => a.querySelectorAll<HTMLElement>(".allowed .chip__x")[0],
      command: "unallow_word",
      args: { phrase: "shift" },
      reply: edited((l) => (l.userAllowed = ["zebra"])),
    },
  ];
  const typed: Control[] = [
    { ...clicked[4], name: "the word to add", at: (a) => inputs(a)[0], typed: true },
    { ...clicked[5], name: "the word to ignore", at: (a) => inputs(a)[1], typed: true },
  ];
  // Enter is held on the two buttons that take a typed word, and in the two inputs.
  const held = [clicked[4], clicked[5], ...typed];
  const commands = [
    "set_word_enabled",
    "set_tier_enabled",
    "add_word",
    "allow_word",
    "unallow_word",
  ];

  const click = (target: HTMLElement, detail: number) =>
    target.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail }));
  // Enter as the browser delivers it: the keydown and, unless that was cancelled,
  // a focused button's click from the keyboard, which has no click count.
  const enter = (target: HTMLElement, repeat: boolean) => {
    const down = new KeyboardEvent("keydown", {
      key: "Enter",
      bubbles: true,
      cancelable: true,
      repeat,
    });
    if (target.dispatchEvent(down) && target instanceof HTMLButtonElement) click(target, 0);
  };
  const press = (control: Control, area: HTMLElement) => {
    control.ready?.(area);
    const target = control.at(area);
    if (control.typed) enter(target, false);
    else click(target, 1);
  };
  const sent = () => bridge.invoke.mock.calls.filter(([command]) => command !== "word_list");

  async function shown(): Promise<HTMLElement> {
    const area = mount(wordsView(fakeApp()));
    await flush();
    return area;
  }

  it.each(
    clicked.flatMap((c) => [
      [c.name, "between its clicks", c] as const,
      [c.name, "after both clicks", c] as const,
    ]),
  )("a double click on %s sends one command, its reply coming %s", async (_name, when, control) => {
    const replies = holdReplies(commands, { word_list: start() });
    const area = await shown();
    control.ready?.(area);
    click(control.at(area), 1);
    expect(sent()).toEqual([[control.command, control.args]]);
    if (when === "between its clicks") {
      replies.take(control.command).resolve(control.reply);
      await flush();
    }
    click(control.at(area), 2);
    await flush();
    if (when === "after both clicks") {
      replies.take(control.command).resolve(control.reply);
      await flush();
    }
    expect(sent()).toEqual([[control.command, control.args]]);
    expect(area.querySelectorAll(".tier").length).toBe(6);
  });

  it.each(
    held.flatMap((c) => [[c.name, "on its way", c] as const, [c.name, "refused", c] as const]),
  )("Enter held on %s sends one command, the first %s", async (_name, first, control) => {
    const app = fakeApp();
    const replies = holdReplies(commands, { word_list: start() });
    const area = mount(wordsView(app));
    await flush();
    control.ready?.(area);
    const target = control.at(area);
    target.focus();
    enter(target, false);
    if (first === "on its way") {
      for (let i = 0; i < 3; i++) enter(control.at(area), true);
      replies.take(control.command).resolve(control.reply);
    } else {
      replies.take(control.command).reject("That one's already on the list.");
    }
    await flush();
    // The refused word stays typed in: the repeats would send it again.
    for (let i = 0; i < 3; i++) enter(control.at(area), true);
    await flush();
    expect(sent()).toEqual([[control.command, control.args]]);
    expect(app.toasts).toEqual(first === "refused" ? ["That one's already on the list."] : []);
    // A fresh press of the key acts again.
    press(control, area);
    expect(sent().length).toBe(2);
  });

  it.each([...clicked, ...typed].map((c) => [c.name, c] as const))(
    "while the command of %s is on its way no control sends one; a fresh press after its reply does",
    async (_name, first) => {
      const replies = holdReplies(commands, { word_list: start() });
      const area = await shown();
      press(first, area);
      for (const other of [...clicked, ...typed]) press(other, area);
      await flush();
      expect(sent()).toEqual([[first.command, first.args]]);
      replies.take(first.command).resolve(first.reply);
      await flush();
      press(first, area);
      expect(sent().length).toBe(2);
    },
  );

  it("a double click on the toggle shows the words once", async () => {
    answer({ word_list: start() });
    const area = await shown();
    const toggle = area.querySelector(".view__head .pill") as HTMLElement;
    click(toggle, 1);
    click(toggle, 2);
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    expect(texts(area, ".chip__plain")).toEqual(["crap", "heck", "fuck"]);
    click(toggle, 1);
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
  });
});
