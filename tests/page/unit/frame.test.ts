import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  answer,
  bridge,
  defaultSettings,
  emit,
  loadDocument,
  resetBridge,
  snapshot,
  texts,
} from "./support";

vi.mock("../../../web/src/bridge", async () => (await import("./support")).bridge);

type Frame = typeof import("../../../web/src/frame");

async function freshFrame(): Promise<Frame> {
  vi.resetModules();
  loadDocument();
  return import("../../../web/src/frame");
}

const readiness = { modelInstalled: true, model: "base", hasMicrophone: true };

function backend(overrides: Record<string, unknown> = {}): void {
  answer({
    get_settings: defaultSettings(),
    readiness,
    session_snapshot: null,
    ...overrides,
  });
}

const byId = (id: string) => document.getElementById(id) as HTMLElement;

beforeEach(() => {
  resetBridge();
});

afterEach(() => {
  vi.useRealTimers();
});

// The events whose listeners the page took off again.
const unlistened: string[] = [];
const unlisten = (event: string) => () => void unlistened.push(event);

describe("boot", () => {
  it("shows Won't start with the backend's text and registers no listener", async () => {
    answer({
      get_settings: () => Promise.reject("No writable app-data folder: denied"),
      readiness,
      session_snapshot: null,
    });
    const frame = await freshFrame();
    await frame.boot();
    const gate = byId("view").querySelector(".gate");
    expect(gate?.querySelector("h2")?.textContent).toBe("Won't start");
    expect(gate?.querySelector("p")?.textContent).toBe("No writable app-data folder: denied");
    expect(bridge.listen).not.toHaveBeenCalled();
    expect(byId("nav").children.length).toBe(0);
    expect(byId("title").textContent).toBe("");
    expect(byId("device").textContent).toBe("—");
  });

  it.each([
    [
      "putting the window on top",
      () => bridge.currentWindow.setAlwaysOnTop.mockRejectedValue("The window manager said no"),
      "The window manager said no",
      [],
    ],
    [
      "registering a listener",
      () =>
        bridge.listen.mockImplementation(async (event: string) => {
          if (event === "qb://error") throw "The events are not there";
          return unlisten(event);
        }),
      "The events are not there",
      ["qb://transcript", "qb://slip"],
    ],
  ])(
    "a failure %s shows Won't start with its text and keeps no listener",
    async (_name, fail, text, before) => {
      backend({ get_settings: defaultSettings({ alwaysOnTop: true }) });
      unlistened.length = 0;
      bridge.listen.mockImplementation(async (event: string) => unlisten(event));
      fail();
      const frame = await freshFrame();
      await frame.boot();
      const gate = byId("view").querySelector(".gate");
      expect(gate?.querySelector("h2")?.textContent).toBe("Won't start");
      expect(gate?.querySelector("p")?.textContent).toBe(text);
      expect(byId("nav").children.length).toBe(0);
      expect(byId("title").textContent).toBe("");
      // The listeners registered before the failure, each taken back.
      const registered = bridge.listen.mock.calls
        .map((call) => call[0])
        .filter((e) => e !== "qb://error");
      expect(registered).toEqual(before);
      expect(unlistened).toEqual(before);
    },
  );

  it("listens to the four events in order, then renders the live route", async () => {
    backend();
    const frame = await freshFrame();
    await frame.boot();
    expect(bridge.listen.mock.calls.map((call) => call[0])).toEqual([
      "qb://transcript",
      "qb://slip",
      "qb://error",
      "qb://stopped",
    ]);
    expect(byId("app").getAttribute("data-theme")).toBe("light");
    expect(byId("title").textContent).toBe("Live session");
    expect(texts(byId("nav"), ".nav__item")).toEqual([
      "Live session",
      "History",
      "Word list",
      "Settings",
    ]);
    expect(byId("nav").querySelector("[aria-current=page]")?.getAttribute("data-route")).toBe(
      "live",
    );
    expect(byId("view").className).toBe("view");
    expect(bridge.currentWindow.setAlwaysOnTop).not.toHaveBeenCalled();
  });

  it("puts the window on top before listening when the setting asks for it", async () => {
    backend({ get_settings: defaultSettings({ alwaysOnTop: true }) });
    const order: string[] = [];
    bridge.currentWindow.setAlwaysOnTop.mockImplementation(async () => {
      order.push("top");
    });
    bridge.listen.mockImplementation(async (event: string) => {
      order.push(event);
      return () => undefined;
    });
    const frame = await freshFrame();
    await frame.boot();
    expect(bridge.currentWindow.setAlwaysOnTop).toHaveBeenCalledWith(true);
    expect(order[0]).toBe("top");
  });

  it("wires the window buttons", async () => {
    backend();
    const frame = await freshFrame();
    await frame.boot();
    byId("win-min").click();
    byId("win-max").click();
    byId("win-close").click();
    expect(bridge.currentWindow.minimize).toHaveBeenCalledTimes(1);
    expect(bridge.currentWindow.toggleMaximize).toHaveBeenCalledTimes(1);
    expect(bridge.currentWindow.close).toHaveBeenCalledTimes(1);
  });

  it("toasts a qb://error payload", async () => {
    backend();
    const frame = await freshFrame();
    await frame.boot();
    vi.useFakeTimers();
    emit("qb://error", "Could not save your stats: disk full");
    vi.advanceTimersByTime(frame.TOAST_ANNOUNCE_MS);
    expect(document.querySelector(".toast")?.textContent).toBe(
      "Could not save your stats: disk full",
    );
  });
});

describe("one intent, one action, in every view", () => {
  const click = (target: Element | null, detail: number) =>
    target?.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail }));
  const sent = (command: string) =>
    bridge.invoke.mock.calls.filter((call) => call[0] === command).length;

  it("the view area drops a double click's second click and a held Enter's repeats; outside it both act", async () => {
    backend({
      start_session: () => new Promise(() => undefined),
      history: () => new Promise(() => undefined),
    });
    const frame = await freshFrame();
    await frame.boot();
    const start = byId("view").querySelector(".session-start .btn--primary");
    click(start, 2);
    const repeat = new KeyboardEvent("keydown", {
      key: "Enter",
      bubbles: true,
      cancelable: true,
      repeat: true,
    });
    byId("session-name").dispatchEvent(repeat);
    expect(repeat.defaultPrevented).toBe(true);
    expect(sent("start_session")).toBe(0);
    click(start, 1);
    expect(sent("start_session")).toBe(1);

    click(byId("win-max"), 2);
    expect(bridge.currentWindow.toggleMaximize).toHaveBeenCalledTimes(1);
    click(byId("nav").querySelector('[data-route="history"]'), 2);
    expect(byId("title").textContent).toBe("History");
  });
});

describe("toast", () => {
  it("shows one toast at a time and a new one gets the full 6000 ms", async () => {
    const frame = await freshFrame();
    vi.useFakeTimers();
    frame.toast("first");
    vi.advanceTimersByTime(3000);
    frame.toast("second");
    vi.advanceTimersByTime(frame.TOAST_ANNOUNCE_MS);
    expect(texts(document, ".toast")).toEqual(["second"]);
    expect(document.querySelector(".toast")?.getAttribute("role")).toBe("status");
    vi.advanceTimersByTime(5999);
    expect(texts(document, ".toast")).toEqual(["second"]);
    vi.advanceTimersByTime(1);
    expect(document.querySelectorAll(".toast").length).toBe(0);
  });

  it("puts the toast in the page, unseen and empty, before its text, and a newer toast's text wins", async () => {
    const frame = await freshFrame();
    vi.useFakeTimers();
    frame.toast("first");
    const note = document.querySelector<HTMLElement>(".toast");
    expect(note?.getAttribute("role")).toBe("status");
    expect(note?.textContent).toBe("");
    expect(note?.style.opacity).toBe("0");
    frame.toast("second");
    vi.advanceTimersByTime(frame.TOAST_ANNOUNCE_MS);
    expect(texts(document, ".toast")).toEqual(["second"]);
    expect(document.querySelector(".toast")?.hasAttribute("style")).toBe(false);
  });
});

// What a screen reader in the window is told of: an accessible object added to the
// live region with its text in it. A text node or a span added is none.
describe("announcements", () => {
  const blocks = (region: Element | null) =>
    [...(region?.childNodes ?? [])].map((node) =>
      node instanceof HTMLDivElement ? node.textContent : `not a block: ${node.nodeName}`,
    );

  // The nodes added under `node` from now on, with the text each had then, and any
  // text set in place.
  function watch(node: Node): () => string[] {
    const seen: string[] = [];
    const observer = new MutationObserver(() => undefined);
    observer.observe(node, { childList: true, subtree: true, characterData: true });
    return () => {
      for (const change of observer.takeRecords()) {
        if (change.type === "characterData") seen.push(`text:${change.target.textContent}`);
        for (const added of change.addedNodes) seen.push(`${added.nodeName}:${added.textContent}`);
      }
      return seen;
    };
  }

  it("says each slip as a new block in the polite region, the same words again as another", async () => {
    backend({ session_snapshot: snapshot({ total: 2 }) });
    const frame = await freshFrame();
    await frame.boot();
    const region = byId("announcer");
    expect(region.getAttribute("role")).toBe("status");
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.childNodes.length).toBe(0);
    const changes = watch(region);
    const slip = { censored: "f***", tier: "strong", phrase: "fuck", top: [] };
    emit("qb://slip", { ...slip, total: 3 });
    expect(blocks(region)).toEqual(["f***: 3 this session"]);
    const first = region.firstChild;
    emit("qb://slip", { ...slip, total: 3 });
    expect(blocks(region)).toEqual(["f***: 3 this session"]);
    expect(region.firstChild).not.toBe(first);
    // Each block went in with its text: only the two blocks were added, nothing into them.
    expect(changes()).toEqual(["DIV:f***: 3 this session", "DIV:f***: 3 this session"]);
  });

  it("gives a toast its text as a block of its own, added whole", async () => {
    const frame = await freshFrame();
    vi.useFakeTimers();
    frame.toast("No session is running.");
    const note = document.querySelector(".toast");
    const changes = watch(note as Node);
    vi.advanceTimersByTime(frame.TOAST_ANNOUNCE_MS);
    expect(blocks(note)).toEqual(["No session is running."]);
    expect(changes()).toEqual(["DIV:No session is running."]);
  });
});

describe("syncChrome", () => {
  it.each([
    ["no session and no device set", null, null, "System default"],
    ["a device in the settings", "USB Mic", null, "USB Mic"],
    ["an empty device in the settings", "", null, "System default"],
    ["a session's device over the setting", "USB Mic", "Mic One", "Mic One"],
    ["a session without a device", "USB Mic", "", "USB Mic"],
  ])("device line with %s", async (_name, inputDevice, sessionDevice, shown) => {
    backend({
      get_settings: defaultSettings({ inputDevice }),
      session_snapshot: sessionDevice === null ? null : snapshot({ device: sessionDevice }),
    });
    const frame = await freshFrame();
    await frame.boot();
    expect(byId("device").textContent).toBe(shown);
  });

  it("shows the live badge only while a session listens and follows the slips", async () => {
    backend({ session_snapshot: snapshot({ total: 2 }), readiness });
    const frame = await freshFrame();
    await frame.boot();
    const live = () => byId("nav").querySelector('[data-route="live"]') as HTMLElement;
    expect(live().querySelector(".nav__count")?.textContent).toBe("2");
    emit("qb://slip", { censored: "f***", tier: "strong", phrase: "fuck", total: 3, top: [] });
    expect(live().querySelector(".nav__count")?.textContent).toBe("3");
    expect(live().querySelectorAll(".nav__count").length).toBe(1);
    frame.app.setSession(snapshot({ listening: false, total: 3 }));
    expect(live().querySelector(".nav__count")).toBeNull();
    frame.app.setSession(snapshot({ total: 1 }));
    expect(live().querySelector(".nav__count")?.textContent).toBe("1");
    frame.app.setSession(null);
    expect(live().querySelector(".nav__count")).toBeNull();
    expect(byId("nav").querySelectorAll(".nav__count").length).toBe(0);
  });

  it("the badge is left out of the route's name while it counts 0", async () => {
    backend({ session_snapshot: snapshot({ total: 0 }), readiness });
    const frame = await freshFrame();
    await frame.boot();
    const badge = () => byId("nav").querySelector('[data-route="live"] .nav__count');
    expect(badge()?.textContent).toBe("0");
    expect(badge()?.getAttribute("aria-hidden")).toBe("true");
    emit("qb://slip", { censored: "f***", tier: "strong", phrase: "fuck", total: 1, top: [] });
    expect(badge()?.textContent).toBe("1");
    expect(badge()?.hasAttribute("aria-hidden")).toBe(false);
    // "Not a swear" can take the count back to 0.
    frame.app.setSession(snapshot({ total: 0 }));
    expect(badge()?.textContent).toBe("0");
    expect(badge()?.getAttribute("aria-hidden")).toBe("true");
  });

  it("qb://stopped takes the badge off whatever route is shown", async () => {
    backend({
      session_snapshot: snapshot({ total: 2 }),
      history: () => new Promise(() => undefined),
    });
    const frame = await freshFrame();
    await frame.boot();
    (byId("nav").querySelector('[data-route="history"]') as HTMLElement).click();
    expect(byId("nav").querySelector(".nav__count")?.textContent).toBe("2");
    emit("qb://stopped", null);
    expect(frame.app.session).toBeNull();
    expect(byId("nav").querySelector(".nav__count")).toBeNull();
    expect(byId("device").textContent).toBe("System default");
  });

  it("a slip while no session is held leaves it null and still reaches the view", async () => {
    backend();
    const frame = await freshFrame();
    await frame.boot();
    emit("qb://slip", { censored: "f***", tier: "strong", phrase: "fuck", total: 1, top: [] });
    expect(frame.app.session).toBeNull();
    expect(byId("view").querySelector(".bleeped")).not.toBeNull();
  });
});

describe("routes", () => {
  it("go with the current route does nothing; refresh rebuilds it", async () => {
    backend({
      word_list: { tiers: [], allowed: [], userAllowed: [] },
    });
    const frame = await freshFrame();
    await frame.boot();
    const first = byId("view").firstElementChild;
    frame.app.go("live");
    expect(byId("view").firstElementChild).toBe(first);
    frame.app.refresh();
    expect(byId("view").firstElementChild).not.toBe(first);
  });

  it.each([
    ["history", "dark", "History", "view view--scroll"],
    ["words", "dark", "Word list", "view view--scroll"],
    ["settings", "dark", "Settings", "view view--scroll"],
  ] as const)("%s renders in the %s theme", async (id, theme, title, className) => {
    backend({
      history: () => new Promise(() => undefined),
      word_list: () => new Promise(() => undefined),
      sounds: () => new Promise(() => undefined),
      models: [],
      inputs: [],
      data_folder: "/data",
    });
    const frame = await freshFrame();
    await frame.boot();
    (byId("nav").querySelector(`[data-route="${id}"]`) as HTMLElement).click();
    expect(byId("app").getAttribute("data-theme")).toBe(theme);
    expect(byId("title").textContent).toBe(title);
    expect(byId("view").className).toBe(className);
    expect(byId("nav").querySelector("[aria-current=page]")?.getAttribute("data-route")).toBe(id);
    expect(byId("nav").querySelectorAll("[aria-current]").length).toBe(1);
  });

  // A save answers after the user may have left Settings: only a Settings view is
  // rebuilt, and the live view keeps its transcript and slip card.
  it.each([
    { route: "live", session: snapshot({ device: "" }), rebuilt: false },
    { route: "history", session: null, rebuilt: false },
    { route: "settings", session: null, rebuilt: true },
  ])("reload on $route rebuilds the view: $rebuilt", async ({ route, session, rebuilt }) => {
    // Every view's first commands, answered or held for ever.
    const views = {
      session_snapshot: session,
      history: () => new Promise(() => undefined),
      sounds: () => new Promise(() => undefined),
      models: [],
      inputs: [],
      data_folder: "/data",
    };
    backend(views);
    const frame = await freshFrame();
    await frame.boot();
    (byId("nav").querySelector(`[data-route="${route}"]`) as HTMLElement).click();
    if (session) {
      emit("qb://transcript", {
        committed: [
          { text: "oh ", tile: false },
          { text: "s***", tile: true },
        ],
        interim: null,
      });
      emit("qb://slip", { censored: "s***", tier: "strong", phrase: "shit", total: 1, top: [] });
    }
    const shown = byId("view").firstElementChild;
    backend({ ...views, get_settings: defaultSettings({ inputDevice: "New Mic" }) });
    await frame.app.reload();
    expect(frame.app.settings.inputDevice).toBe("New Mic");
    expect(byId("view").firstElementChild === shown).toBe(!rebuilt);
    if (session) {
      expect(byId("view").querySelector(".transcript p")).not.toBeNull();
      expect(byId("view").querySelector(".bleeped__no")?.textContent).toBe("Not a swear");
    }
  });

  it("reload fetches settings and readiness; a failure changes nothing", async () => {
    backend();
    const frame = await freshFrame();
    await frame.boot();
    backend({ get_settings: defaultSettings({ inputDevice: "New Mic" }) });
    await frame.app.reload();
    expect(frame.app.settings.inputDevice).toBe("New Mic");
    expect(byId("device").textContent).toBe("New Mic");
    const before = byId("view").firstElementChild;
    backend({ readiness: () => Promise.reject("nope") });
    await expect(frame.app.reload()).rejects.toBe("nope");
    expect(frame.app.settings.inputDevice).toBe("New Mic");
    expect(byId("view").firstElementChild).toBe(before);
  });
});

describe("api", () => {
  it.each([
    ["saveSettings", [defaultSettings()], "save_settings", { incoming: defaultSettings() }],
    ["testSound", ["bell"], "test_sound", { sound: "bell" }],
    ["setCustomSound", ["/a.wav"], "set_custom_sound", { path: "/a.wav" }],
    ["addWord", ["heck", "mild"], "add_word", { phrase: "heck", tier: "mild" }],
    ["setWordEnabled", ["heck", false], "set_word_enabled", { phrase: "heck", enabled: false }],
    ["setTierEnabled", ["slur", true], "set_tier_enabled", { tier: "slur", enabled: true }],
    ["allowWord", ["shift"], "allow_word", { phrase: "shift" }],
    ["unallowWord", ["shift"], "unallow_word", { phrase: "shift" }],
    ["dismissSlip", ["fuck"], "dismiss_slip", { phrase: "fuck" }],
    ["startModelDownload", ["tiny"], "start_model_download", { size: "tiny" }],
    ["deleteModel", ["small"], "delete_model", { size: "small" }],
    ["startSession", ["Call"], "start_session", { name: "Call" }],
    ["renameSession", ["1", "New"], "rename_session", { id: "1", name: "New" }],
    ["deleteSession", ["1"], "delete_session", { id: "1" }],
    ["history", ["week"], "history", { range: "week" }],
    ["inputs", [], "inputs", {}],
    ["micTestStart", [], "mic_test_start", {}],
    ["micTestStop", [], "mic_test_stop", {}],
    ["micLevel", [], "mic_level", {}],
    ["getSettings", [], "get_settings", {}],
    ["sounds", [], "sounds", {}],
    ["wordList", [], "word_list", {}],
    ["models", [], "models", {}],
    ["readiness", [], "readiness", {}],
    ["downloadStatus", [], "download_status", {}],
    ["stopSession", [], "stop_session", {}],
    ["sessionSnapshot", [], "session_snapshot", {}],
    ["clearAllStats", [], "clear_all_stats", {}],
    ["dataFolder", [], "data_folder", {}],
  ])("%s calls %s", async (method, args, command, sent) => {
    const { api } = await import("../../../web/src/api");
    bridge.invoke.mockResolvedValue("reply");
    const call = (api as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[method];
    await expect(call(...args)).resolves.toBe("reply");
    expect(bridge.invoke).toHaveBeenCalledWith(command, sent);
  });

  it("has one method per backend command", async () => {
    const { api } = await import("../../../web/src/api");
    expect(Object.keys(api).length).toBe(29);
  });

  it("rejects with the command's plain text", async () => {
    const { api } = await import("../../../web/src/api");
    bridge.invoke.mockRejectedValue("No session is running.");
    await expect(api.stopSession()).rejects.toBe("No session is running.");
  });
});

describe("the end of a download", () => {
  const running = {
    active: true,
    fraction: 0.5,
    downloadedBytes: 35_000_000,
    totalBytes: 70_000_000,
    error: null,
  };
  const models = [
    { size: "tiny", label: "Tiny", blurb: "Fast.", installed: false, approxBytes: 77_700_000 },
  ];

  // The backend of a page on which a download of the tiny model runs until `end()`.
  function downloadBackend(session: ReturnType<typeof snapshot> | null, installed: boolean) {
    let ended = false;
    backend({
      get_settings: () => defaultSettings({ model: "tiny", inputDevice: ended ? "New Mic" : null }),
      readiness: () => ({ ...readiness, modelInstalled: installed || ended }),
      session_snapshot: session,
      sounds: [{ id: "censor", label: "Classic censor", blurb: "The 1 kHz tone." }],
      models,
      inputs: [],
      data_folder: "/data",
      start_model_download: null,
      save_settings: (args: { incoming: unknown }) => args.incoming,
      download_status: () => (ended ? { ...running, active: false, fraction: 1 } : running),
      history: () => new Promise(() => undefined),
    });
    return { end: () => (ended = true) };
  }

  const nav = (route: string) =>
    (byId("nav").querySelector(`[data-route="${route}"]`) as HTMLElement).click();
  const settled = () => vi.advanceTimersByTimeAsync(0);
  const sent = (command: string) =>
    bridge.invoke.mock.calls.filter((call) => call[0] === command).length;

  it.each([
    {
      name: "the live view during a session keeps its transcript line and slip card",
      route: "live",
      session: snapshot({ device: "" }),
      installed: true,
      rebuilt: false,
      before: () => {
        emit("qb://transcript", {
          committed: [
            { text: "oh ", tile: false },
            { text: "s***", tile: true },
          ],
          interim: null,
        });
        emit("qb://slip", { censored: "s***", tier: "strong", phrase: "shit", total: 1, top: [] });
      },
      kept: [".transcript p", ".bleeped"],
      after: () =>
        expect(byId("view").querySelector(".bleeped__no")?.textContent).toBe("Not a swear"),
    },
    {
      name: "the live view's gate gives way to Start",
      route: "live",
      session: null,
      installed: false,
      rebuilt: false,
      before: () => expect(texts(byId("view"), ".gate h2")).toEqual(["One download first"]),
      kept: [".view__head"],
      after: () => {
        expect(byId("view").querySelector(".gate")).toBeNull();
        expect(texts(byId("view"), ".page-title")).toEqual(["Ready"]);
        expect(texts(byId("view"), ".session-start button")).toEqual(["Start"]);
      },
    },
    {
      name: "the history view stays",
      route: "history",
      session: null,
      installed: true,
      rebuilt: false,
    },
    {
      name: "a Settings view is built anew",
      route: "settings",
      session: null,
      installed: true,
      rebuilt: true,
    },
  ])("$name", async ({ route, session, installed, rebuilt, before, kept = [], after }) => {
    vi.useFakeTimers();
    const download = downloadBackend(session, installed);
    const frame = await freshFrame();
    await frame.boot();
    nav("settings");
    await settled();
    const get = [...byId("view").querySelectorAll<HTMLElement>("button")].find(
      (b) => b.textContent === "Download 78 MB",
    );
    (get as HTMLElement).click();
    await settled();
    nav(route);
    await settled();
    before?.();
    const shown = byId("view").firstElementChild;
    const marked = kept.map((selector) => byId("view").querySelector(selector));
    expect(marked).not.toContain(null);
    const [settings, ready] = [sent("get_settings"), sent("readiness")];

    download.end();
    await vi.advanceTimersByTimeAsync(400 + frame.TOAST_ANNOUNCE_MS);
    expect(texts(document, ".toast")).toEqual(["Model ready. You can start a session."]);
    expect([sent("get_settings"), sent("readiness")]).toEqual([settings + 1, ready + 1]);
    expect(frame.app.readiness.modelInstalled).toBe(true);
    expect(byId("device").textContent).toBe("New Mic");
    expect(byId("view").firstElementChild === shown).toBe(!rebuilt);
    expect(kept.map((selector) => byId("view").querySelector(selector))).toEqual(marked);
    after?.();
    const polls = sent("download_status");
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent("download_status")).toBe(polls);
  });
});
