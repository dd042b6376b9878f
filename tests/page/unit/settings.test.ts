import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { downloadWatch } from "../../../web/src/download";
import type { DownloadStatus, ModelInfo, Settings, SoundInfo } from "../../../web/src/types";
import { settingsView } from "../../../web/src/views/settings";
import { fileName, gapText, volumeText } from "../../../web/src/views/settings/beep";
import { KEY_GATHER_MS } from "../../../web/src/views/settings/editor";
import { meterState, suggestedBoost, verdict } from "../../../web/src/views/settings/microphone";
import {
  answer,
  bridge,
  defaultSettings,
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
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

// The settings view's app, with the page's own download poll.
const settingsApp = (init: Parameters<typeof fakeApp>[0] = {}) =>
  fakeApp({ ...init, download: downloadWatch });

const sounds: SoundInfo[] = [
  { id: "censor", label: "Classic censor", blurb: "The 1 kHz tone." },
  { id: "bell", label: "Bell", blurb: "A struck bell." },
  { id: "custom", label: "Custom file", blurb: "Any .wav or .mp3." },
];

function models(installed: Partial<Record<string, boolean>> = {}): ModelInfo[] {
  return [
    {
      size: "tiny",
      label: "Tiny",
      blurb: "Fast.",
      installed: !!installed.tiny,
      approxBytes: 77_700_000,
    },
    {
      size: "base",
      label: "Base",
      blurb: "Good.",
      installed: !!installed.base,
      approxBytes: 147_950_000,
    },
    {
      size: "small",
      label: "Small",
      blurb: "Best.",
      installed: !!installed.small,
      approxBytes: 487_600_000,
    },
  ];
}

const idle = { active: false, fraction: 0, downloadedBytes: 0, totalBytes: 0, error: null };

function replies(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    sounds,
    models: models({ base: true }),
    inputs: [
      { name: "Mic One", isDefault: true },
      { name: "USB", isDefault: false },
    ],
    data_folder: "/home/me/.local/share/com.ferrowane.quibbet",
    download_status: idle,
    save_settings: (args: { incoming: unknown }) => args.incoming,
    test_sound: null,
    ...overrides,
  };
}

function backend(overrides: Record<string, unknown> = {}): void {
  answer(replies(overrides));
}

async function open(app = settingsApp()) {
  const area = mount(settingsView(app));
  await flush();
  return { app, area };
}

const byText = (root: ParentNode, text: string) =>
  [...root.querySelectorAll<HTMLElement>("button")].find(
    (b) => b.textContent === text,
  ) as HTMLButtonElement;

function release(input: HTMLInputElement, value: string): void {
  input.value = value;
  input.dispatchEvent(new Event("input"));
  input.dispatchEvent(new Event("change"));
}

describe("rules", () => {
  it.each([
    [0.05, 1.0, 11.0],
    [0.02, 3.0, 20],
    [0.99, 2.0, 1.0],
    [0.005, 1.0, null],
    [0.0051, 1.0, 20],
    [0.2, 1.0, 3.0],
    [0.22, 1.0, 2.5],
    [0.9, 10, 6.0],
  ])("Set it for me at peak %s with boost %s gives %s", (peak, gain, boost) => {
    expect(suggestedBoost(gain, peak)).toBe(boost);
  });

  it.each([
    [0, "Not hearing anything yet — talk at the volume you normally would.", false, "low"],
    [0.0199, "Not hearing anything yet — talk at the volume you normally would.", false, "low"],
    [
      0.02,
      "Too quiet. At this level only the loud half of a sentence gets transcribed.",
      true,
      "low",
    ],
    [
      0.0999,
      "Too quiet. At this level only the loud half of a sentence gets transcribed.",
      true,
      "low",
    ],
    [0.1, "That is a good level.", false, "good"],
    [0.95, "That is a good level.", false, "good"],
    [
      0.951,
      "Too loud — it is hitting the ceiling and distorting. Turn the boost down.",
      true,
      "hot",
    ],
  ])("peak %s reads %s", (peak, text, offerFix, state) => {
    expect(verdict(peak)).toEqual({ text, offerFix });
    expect(meterState(peak)).toBe(state);
  });

  it.each([
    [0, "none"],
    [700, "0.7s"],
    [3000, "3.0s"],
    [4000, "4.0s"],
  ])("gap of %s ms shows %s", (ms, text) => {
    expect(gapText(ms)).toBe(text);
  });

  it.each([
    [0.8, "80%"],
    [0.05, "5%"],
    [1, "100%"],
  ])("volume %s shows %s", (v, text) => {
    expect(volumeText(v)).toBe(text);
  });

  it.each([
    ["/home/me/beep.wav", "beep.wav"],
    ["C:\\Users\\me\\boop.mp3", "boop.mp3"],
    ["plain.wav", "plain.wav"],
  ])("file name of %s is %s", (path, name) => {
    expect(fileName(path)).toBe(name);
  });
});

describe("settings view", () => {
  it("shows Loading… until its lists come, then the five groups", async () => {
    answer({ sounds: () => new Promise(() => undefined), models: [], inputs: [], data_folder: "" });
    const area = mount(settingsView(settingsApp()));
    expect(texts(area, ".settings .note")).toEqual(["Loading…"]);
    backend();
    const second = await open();
    expect(texts(second.area, ".group h2")).toEqual([
      "The beep",
      "Microphone",
      "Speech model",
      "On screen",
      "What's kept",
    ]);
    expect(second.area.querySelector(".group code")?.textContent).toBe(
      "/home/me/.local/share/com.ferrowane.quibbet",
    );
    expect(texts(second.area, "option").slice(0, 3)).toEqual([
      "System default",
      "Mic One (default)",
      "USB",
    ]);
    expect(texts(second.area, ".row__value")).toEqual(["80%", "1.0×", "0.7s", "1.0×"]);
    expect(second.area.querySelector('.sound[aria-pressed="true"] strong')?.textContent).toBe(
      "Classic censor",
    );
  });

  it("a failed load toasts and keeps Loading…", async () => {
    backend({ inputs: () => Promise.reject("Could not list the inputs") });
    const { app, area } = await open();
    expect(texts(area, ".settings .note")).toEqual(["Loading…"]);
    expect(app.toasts).toEqual(["Could not list the inputs"]);
  });

  it("shows the custom file's name and the no-device note", async () => {
    backend({ inputs: [] });
    const app = settingsApp({
      settings: defaultSettings({ customSound: "/music/boop.mp3", inputDevice: "Gone" }),
    });
    const { area } = await open(app);
    const custom = [...area.querySelectorAll(".sound")][2];
    expect(custom.querySelector("span")?.textContent).toBe("boop.mp3");
    expect(texts(area, ".group .note")).toContain(
      "Your system isn't reporting any input device right now.",
    );
    expect(texts(area, 'select[aria-label="Input device"] option')).toEqual(["System default"]);
  });

  it("models show In use, Use this, Delete and the download sizes", async () => {
    backend({ models: models({ base: true, small: true }) });
    const { area } = await open();
    const rows = [...area.querySelectorAll<HTMLElement>(".model")];
    expect(rows.map((r) => r.getAttribute("data-selected"))).toEqual(["false", "true", "false"]);
    expect(texts(rows[0], "button")).toEqual(["Download 78 MB"]);
    expect(texts(rows[1], "button")).toEqual(["In use", "Delete"]);
    expect(byText(rows[1], "In use").disabled).toBe(true);
    expect(texts(rows[2], "button")).toEqual(["Use this", "Delete"]);
    backend({ models: models() });
    const second = await open();
    expect(texts(second.area, ".model button")).toEqual([
      "Download 78 MB",
      "Download 148 MB",
      "Download 488 MB",
    ]);
    expect(
      [...second.area.querySelectorAll(".model button")].map((b) => b.getAttribute("aria-label")),
    ).toEqual(["Download 78 MB, Tiny", "Download 148 MB, Base", "Download 488 MB, Small"]);
  });

  it.each([
    [
      "the volume slider",
      (a: HTMLElement) =>
        release(a.querySelectorAll<HTMLInputElement>("input[type=range]")[0], "0.5"),
      { volume: 0.5 },
    ],
    [
      "the length slider",
      (a: HTMLElement) =>
        release(a.querySelectorAll<HTMLInputElement>("input[type=range]")[1], "1.5"),
      { beepLength: 1.5 },
    ],
    [
      "the gap slider",
      (a: HTMLElement) =>
        release(a.querySelectorAll<HTMLInputElement>("input[type=range]")[2], "0"),
      { beepCooldownMs: 0 },
    ],
    [
      "the input select",
      (a: HTMLElement) => {
        const s = a.querySelector('select[aria-label="Input device"]') as HTMLSelectElement;
        s.value = "USB";
        s.dispatchEvent(new Event("change"));
      },
      { inputDevice: "USB" },
    ],
    [
      "the masking select",
      (a: HTMLElement) => {
        const s = a.querySelector('select[aria-label="How words are masked"]') as HTMLSelectElement;
        s.value = "vowels";
        s.dispatchEvent(new Event("change"));
      },
      { censor: "vowels" },
    ],
    [
      "the transcript switch",
      (a: HTMLElement) => a.querySelectorAll<HTMLElement>(".switch")[0].click(),
      { showTranscript: false },
    ],
    [
      "the on-top switch",
      (a: HTMLElement) => a.querySelectorAll<HTMLElement>(".switch")[1].click(),
      { alwaysOnTop: true },
    ],
    [
      "a built-in sound",
      (a: HTMLElement) => a.querySelectorAll<HTMLElement>(".sound")[1].click(),
      { sound: "bell" },
    ],
    ["Use this", (a: HTMLElement) => byText(a, "Use this").click(), { model: "small" }],
  ])("%s saves the whole copy and reloads the frame", async (_name, act, change) => {
    backend({ models: models({ base: true, small: true }) });
    const { app, area } = await open();
    act(area);
    await flush();
    const saves = bridge.invoke.mock.calls.filter((c) => c[0] === "save_settings");
    expect(saves).toEqual([["save_settings", { incoming: { ...defaultSettings(), ...change } }]]);
    expect(app.reload).toHaveBeenCalledTimes(1);
  });

  it("a built-in sound is played without waiting, its failure unseen", async () => {
    backend({ test_sound: () => Promise.reject("no output") });
    const { app, area } = await open();
    area.querySelectorAll<HTMLElement>(".sound")[1].click();
    await flush();
    expect(bridge.invoke).toHaveBeenCalledWith("test_sound", { sound: "bell" });
    expect(app.toasts).toEqual([]);
  });

  it("the sliders show the value while dragging and save only on release", async () => {
    backend();
    const { area } = await open();
    const volume = area.querySelectorAll<HTMLInputElement>("input[type=range]")[0];
    volume.value = "0.35";
    volume.dispatchEvent(new Event("input"));
    expect(area.querySelectorAll(".row__value")[0].textContent).toBe("35%");
    await flush();
    expect(bridge.invoke.mock.calls.some((c) => c[0] === "save_settings")).toBe(false);
  });

  it("a failed save toasts and restores the stored values", async () => {
    backend({ save_settings: () => Promise.reject("Could not save your settings") });
    const { app, area } = await open();
    const masking = area.querySelector(
      'select[aria-label="How words are masked"]',
    ) as HTMLSelectElement;
    masking.value = "vowels";
    masking.dispatchEvent(new Event("change"));
    await flush();
    expect(app.toasts).toEqual(["Could not save your settings"]);
    expect(app.reload).not.toHaveBeenCalled();
    expect(
      (area.querySelector('select[aria-label="How words are masked"]') as HTMLSelectElement).value,
    ).toBe("initial");
  });

  it("the boost saves without a reload and the level check goes on", async () => {
    vi.useFakeTimers();
    backend({ mic_test_start: "Mic One", mic_level: 0.05, mic_test_stop: null });
    const { app, area } = await open();
    byText(area, "Check my level").click();
    await vi.advanceTimersByTimeAsync(300);
    expect(area.querySelector(".mictest__verdict")?.textContent).toBe(
      "Too quiet. At this level only the loud half of a sentence gets transcribed.",
    );
    const fix = byText(area, "Set it for me");
    expect(fix.hidden).toBe(false);
    fix.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.invoke).toHaveBeenCalledWith("save_settings", {
      incoming: { ...defaultSettings(), inputGain: 11 },
    });
    expect(app.applySettings).toHaveBeenCalledWith({ ...defaultSettings(), inputGain: 11 });
    expect(app.reload).not.toHaveBeenCalled();
    expect(area.querySelectorAll(".row__value")[3].textContent).toBe("11.0×");
    expect(byText(area, "Stop")).toBeDefined();
    expect((area.querySelector(".meter__fill") as HTMLElement).style.width).toBe("0%");
    await vi.advanceTimersByTimeAsync(100);
    expect((area.querySelector(".meter__fill") as HTMLElement).style.width).toBe("5%");
  });

  it("a failed boost save keeps the new value on the slider", async () => {
    backend({ save_settings: () => Promise.reject("Could not save your settings") });
    const { app, area } = await open();
    const boost = area.querySelector<HTMLInputElement>(
      'input[aria-label="Input boost"]',
    ) as HTMLInputElement;
    release(boost, "4.5");
    await flush();
    expect(app.toasts).toEqual(["Could not save your settings"]);
    expect(boost.value).toBe("4.5");
    expect(area.querySelectorAll(".row__value")[3].textContent).toBe("4.5×");
  });

  it("the level check meters, decays, and stops with mic_test_stop", async () => {
    vi.useFakeTimers();
    const levels = [0.5, 0, 0.99];
    let i = 0;
    backend({ mic_test_start: "Mic One", mic_level: () => levels[i++] ?? 0, mic_test_stop: null });
    const { area } = await open();
    const fill = () => area.querySelector(".meter__fill") as HTMLElement;
    byText(area, "Check my level").click();
    await vi.advanceTimersByTimeAsync(0);
    expect(area.querySelector(".mictest__verdict")?.textContent).toBe(
      "Not hearing anything yet — talk at the volume you normally would.",
    );
    await vi.advanceTimersByTimeAsync(100);
    expect(fill().style.width).toBe("50%");
    expect(fill().getAttribute("data-state")).toBe("good");
    expect(area.querySelector(".mictest__verdict")?.textContent).toBe("That is a good level.");
    // Each verdict is a block of its own, which a screen reader in the window is told of.
    const verdictNodes = [...(area.querySelector(".mictest__verdict")?.childNodes ?? [])];
    expect(verdictNodes.map((node) => node.nodeName)).toEqual(["DIV"]);
    await vi.advanceTimersByTimeAsync(100);
    expect(fill().style.width).toBe("44%");
    await vi.advanceTimersByTimeAsync(100);
    expect(fill().getAttribute("data-state")).toBe("hot");
    byText(area, "Stop").click();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.invoke).toHaveBeenCalledWith("mic_test_stop", {});
    expect(area.querySelector(".mictest__verdict")?.textContent).toBe("");
    expect(byText(area, "Set it for me").hidden).toBe(true);
    expect(fill().style.width).toBe("0%");
  });

  it("leaving the route during a level check stops the capture", async () => {
    backend({ mic_test_start: "Mic One", mic_level: 0, mic_test_stop: null });
    const view = settingsView(settingsApp());
    const area = mount(view);
    await flush();
    byText(area, "Check my level").click();
    await flush();
    view.unmount?.();
    expect(bridge.invoke).toHaveBeenCalledWith("mic_test_stop", {});
  });

  it("a check that fails to start says why, and the next one starts", async () => {
    vi.useFakeTimers();
    const held = holdReplies(["mic_test_start"], replies({ mic_level: 0.5, mic_test_stop: null }));
    const { app, area } = await open();
    byText(area, "Check my level").click();
    await vi.advanceTimersByTimeAsync(0);
    held.take("mic_test_start").reject("No microphone found. Check your system's sound settings.");
    await vi.advanceTimersByTimeAsync(0);
    expect(app.toasts).toEqual(["No microphone found. Check your system's sound settings."]);
    expect(byText(area, "Check my level").disabled).toBe(false);
    byText(area, "Check my level").click();
    await vi.advanceTimersByTimeAsync(0);
    held.take("mic_test_start").resolve("Mic One");
    await vi.advanceTimersByTimeAsync(300);
    expect(byText(area, "Stop")).toBeDefined();
    byText(area, "Stop").click();
  });

  it("Check my level clicked twice starts one check, and Stop ends its polling", async () => {
    vi.useFakeTimers();
    const held = holdReplies(["mic_test_start"], replies({ mic_level: 0.5, mic_test_stop: null }));
    const { area } = await open();
    byText(area, "Check my level").click();
    byText(area, "Check my level").click();
    await vi.advanceTimersByTimeAsync(0);
    expect(held.count("mic_test_start")).toBe(1);
    expect(byText(area, "Check my level").disabled).toBe(true);
    held.take("mic_test_start").resolve("Mic One");
    await vi.advanceTimersByTimeAsync(300);
    byText(area, "Stop").click();
    await vi.advanceTimersByTimeAsync(0);
    bridge.invoke.mockClear();
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it("leaving while the check is starting closes the microphone once it answers, before a new view's check", async () => {
    vi.useFakeTimers();
    const held = holdReplies(["mic_test_start"], replies({ mic_level: 0.5, mic_test_stop: null }));
    const left = settingsView(settingsApp());
    const leftArea = mount(left);
    await vi.advanceTimersByTimeAsync(0);
    byText(leftArea, "Check my level").click();
    await vi.advanceTimersByTimeAsync(0);
    left.unmount?.();
    const area = mount(settingsView(settingsApp()));
    await vi.advanceTimersByTimeAsync(0);
    byText(area, "Check my level").click();
    await vi.advanceTimersByTimeAsync(0);
    // The new view's start waits for the left view's start and its stop.
    expect(held.count("mic_test_start")).toBe(1);
    held.take("mic_test_start").resolve("Mic One");
    await vi.advanceTimersByTimeAsync(1000);
    const commands = () => bridge.invoke.mock.calls.map(([command]) => command);
    expect(commands().filter((c) => c.startsWith("mic_"))).toEqual([
      "mic_test_start",
      "mic_test_stop",
      "mic_test_start",
    ]);
    held.take("mic_test_start").resolve("Mic One");
    await vi.advanceTimersByTimeAsync(300);
    expect(byText(area, "Stop")).toBeDefined();
    expect(commands().at(-1)).toBe("mic_level");
  });

  it.each([
    [
      "the volume slider",
      "input[type=range]",
      (c: HTMLElement) => release(c as HTMLInputElement, "0.5"),
    ],
    [
      "the input select",
      'select[aria-label="Input device"]',
      (c: HTMLElement) => {
        (c as HTMLSelectElement).value = "USB";
        c.dispatchEvent(new Event("change"));
      },
    ],
    ["the transcript switch", ".switch", (c: HTMLElement) => c.click()],
  ])(
    "%s has the focus again after the rebuild that its save brings",
    async (_name, selector, act) => {
      backend();
      const app = settingsApp();
      // The frame's reload: the settings view is replaced by a new one.
      let view = settingsView(app);
      let area = mount(view);
      app.reload = vi.fn(async () => {
        view.unmount?.();
        view = settingsView(app);
        area = mount(view);
      });
      await flush();
      const control = area.querySelector<HTMLElement>(selector) as HTMLElement;
      control.focus();
      act(control);
      await flush();
      expect(app.reload).toHaveBeenCalledTimes(1);
      const again = area.querySelector(selector);
      expect(again).not.toBe(control);
      expect(document.activeElement).toBe(again);
    },
  );

  it("arrow keys on a slider are saved once, after the last press, with the value shown", async () => {
    vi.useFakeTimers();
    backend();
    const { area } = await open();
    const volume = area.querySelectorAll<HTMLInputElement>("input[type=range]")[0];
    const saves = () => bridge.invoke.mock.calls.filter((c) => c[0] === "save_settings");
    for (const value of ["0.75", "0.7", "0.65"]) {
      volume.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft" }));
      release(volume, value);
      await vi.advanceTimersByTimeAsync(KEY_GATHER_MS - 1);
    }
    expect(saves()).toEqual([]);
    expect(volume.getAttribute("aria-valuetext")).toBe("65%");
    await vi.advanceTimersByTimeAsync(1);
    expect(saves().map((c) => (c[1] as { incoming: { volume: number } }).incoming.volume)).toEqual([
      0.65,
    ]);
  });

  it("arrow keys pressed while another control's call runs are saved once it is done", async () => {
    vi.useFakeTimers();
    let played: () => void = () => undefined;
    backend({ test_sound: () => new Promise<null>((done) => (played = () => done(null))) });
    const { area } = await open();
    byText(area, "Play it").click();
    const length = area.querySelectorAll<HTMLInputElement>("input[type=range]")[1];
    length.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" }));
    release(length, "1.1");
    await vi.advanceTimersByTimeAsync(KEY_GATHER_MS * 3);
    const saves = () => bridge.invoke.mock.calls.filter((c) => c[0] === "save_settings");
    expect(saves()).toEqual([]);
    expect(texts(area, ".row__value")[1]).toBe("1.1×");
    played();
    await vi.advanceTimersByTimeAsync(KEY_GATHER_MS);
    expect(
      saves().map((c) => (c[1] as { incoming: { beepLength: number } }).incoming.beepLength),
    ).toEqual([1.1]);
  });

  it("boost keys pressed while its save is on its way stay on the slider and are saved after it", async () => {
    vi.useFakeTimers();
    const held = holdReplies(["save_settings"], replies());
    const { app, area } = await open();
    const boost = area.querySelector('input[aria-label="Input boost"]') as HTMLInputElement;
    const press = (value: string) => {
      boost.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" }));
      release(boost, value);
    };
    const gainOf = (call: { args: Record<string, unknown> | undefined }) =>
      (call.args as { incoming: { inputGain: number } }).incoming.inputGain;
    press("1.5");
    await vi.advanceTimersByTimeAsync(KEY_GATHER_MS);
    expect(held.count("save_settings")).toBe(1);
    press("2");
    press("2.5");
    const first = held.take("save_settings");
    expect(gainOf(first)).toBe(1.5);
    first.resolve((first.args as { incoming: unknown }).incoming);
    await vi.advanceTimersByTimeAsync(0);
    // The reply of the earlier save leaves the later presses shown.
    expect(boost.value).toBe("2.5");
    expect(texts(area, ".row__value")[3]).toBe("2.5×");
    expect(boost.getAttribute("aria-valuetext")).toBe("2.5×");
    await vi.advanceTimersByTimeAsync(KEY_GATHER_MS);
    const second = held.take("save_settings");
    expect(gainOf(second)).toBe(2.5);
    second.resolve((second.args as { incoming: unknown }).incoming);
    await vi.advanceTimersByTimeAsync(KEY_GATHER_MS * 2);
    expect(held.count("save_settings")).toBe(0);
    expect(app.settings.inputGain).toBe(2.5);
    expect(boost.value).toBe("2.5");
    expect(app.reload).not.toHaveBeenCalled();
  });

  // The frame rebuilds a Settings view when a download ends or a save answers: it
  // unmounts the old view and builds the new one in the same task.
  function rebuildingApp() {
    const app = settingsApp();
    let view = settingsView(app);
    let area = mount(view);
    const rebuild = () => {
      view.unmount?.();
      view = settingsView(app);
      area = mount(view);
    };
    app.reload = vi.fn(async () => {
      const saved = bridge.invoke.mock.calls.filter((c) => c[0] === "save_settings").at(-1);
      if (saved) app.state.settings = (saved[1] as { incoming: Settings }).incoming;
      rebuild();
    });
    return { app, rebuild, area: () => area };
  }

  const volumeSaves = () =>
    bridge.invoke.mock.calls
      .filter((c) => c[0] === "save_settings")
      .map((c) => (c[1] as { incoming: Settings }).incoming.volume);

  it("a rebuild while slider keys are unsaved keeps the focus and the value, and saves it", async () => {
    vi.useFakeTimers();
    backend();
    const { rebuild, area } = rebuildingApp();
    await flush();
    const volume = area().querySelector("input[type=range]") as HTMLInputElement;
    volume.focus();
    for (const value of ["0.85", "0.9", "0.95"]) {
      volume.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" }));
      release(volume, value);
    }
    await vi.advanceTimersByTimeAsync(KEY_GATHER_MS / 2);
    rebuild();
    await flush();
    const again = area().querySelector("input[type=range]") as HTMLInputElement;
    expect(again).not.toBe(volume);
    expect(document.activeElement).toBe(again);
    expect(again.value).toBe("0.95");
    expect(texts(area(), ".row__value")[0]).toBe("95%");
    expect(volumeSaves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(KEY_GATHER_MS);
    expect(volumeSaves()).toEqual([0.95]);
  });

  it("a Settings view built after the route was left starts afresh", async () => {
    vi.useFakeTimers();
    backend();
    const { app, area } = rebuildingApp();
    await flush();
    const first = area().querySelector("input[type=range]") as HTMLInputElement;
    first.focus();
    first.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" }));
    release(first, "0.95");
    unmountAll();
    await flush();
    const later = mount(settingsView(app));
    await flush();
    const volume = later.querySelector("input[type=range]") as HTMLInputElement;
    expect(document.activeElement).not.toBe(volume);
    expect(volume.value).toBe("0.8");
    await vi.advanceTimersByTimeAsync(KEY_GATHER_MS * 2);
    expect(volumeSaves()).toEqual([]);
  });

  it("Use this gives the focus to its row's Delete once the rebuild shows In use", async () => {
    backend({ models: models({ base: true, small: true }) });
    const { area } = rebuildingApp();
    await flush();
    const use = byText(area(), "Use this");
    use.focus();
    use.click();
    await flush();
    await flush();
    const row = area().querySelectorAll(".model")[2];
    expect(byText(row, "In use").disabled).toBe(true);
    expect(document.activeElement).toBe(byText(row, "Delete"));
  });

  it("a failed save gives the focus back to the control after redrawing it", async () => {
    backend({ save_settings: () => Promise.reject("Could not save your settings") });
    const { area } = await open();
    const masking = () =>
      area.querySelector('select[aria-label="How words are masked"]') as HTMLSelectElement;
    const before = masking();
    before.focus();
    before.value = "vowels";
    before.dispatchEvent(new Event("change"));
    await flush();
    expect(masking()).not.toBe(before);
    expect(document.activeElement).toBe(masking());
  });

  it("the custom card opens the dialog; cancelling calls nothing", async () => {
    backend({ set_custom_sound: "boop.mp3", get_settings: defaultSettings({ sound: "custom" }) });
    const { app, area } = await open();
    const before = bridge.invoke.mock.calls.length;
    area.querySelectorAll<HTMLElement>(".sound")[2].click();
    await flush();
    expect(bridge.dialog.open).toHaveBeenCalledWith({
      filters: [{ name: "Sound", extensions: ["wav", "mp3"] }],
      multiple: false,
      directory: false,
    });
    expect(bridge.invoke.mock.calls.length).toBe(before);
    bridge.dialog.open.mockResolvedValue("/music/boop.mp3");
    area.querySelectorAll<HTMLElement>(".sound")[2].click();
    await flush();
    expect(bridge.invoke).toHaveBeenCalledWith("set_custom_sound", { path: "/music/boop.mp3" });
    expect(app.toasts).toEqual(["Using boop.mp3."]);
    expect(app.reload).toHaveBeenCalledTimes(1);
  });

  it("deleting a model and all stats ask first and act only on yes", async () => {
    backend({ delete_model: models(), clear_all_stats: null });
    const { app, area } = await open();
    byText(area, "Delete").click();
    await flush();
    byText(area, "Delete all stats").click();
    await flush();
    expect(bridge.dialog.ask.mock.calls.map((c) => c[0])).toEqual([
      "Delete this model? You can download it again later.",
      "Delete every session and every count, permanently? The history screen starts from nothing.",
    ]);
    expect(
      bridge.invoke.mock.calls.some((c) => c[0] === "delete_model" || c[0] === "clear_all_stats"),
    ).toBe(false);
    bridge.dialog.ask.mockResolvedValue(true);
    byText(area, "Delete").click();
    await flush();
    byText(area, "Delete all stats").click();
    await flush();
    expect(bridge.invoke).toHaveBeenCalledWith("delete_model", { size: "base" });
    expect(bridge.invoke).toHaveBeenCalledWith("clear_all_stats", {});
    expect(app.toasts).toEqual(["Gone. Clean slate."]);
    expect(app.reload).toHaveBeenCalledTimes(1);
  });
});

describe("a model download", () => {
  const running = (fraction: number): DownloadStatus => ({
    active: true,
    fraction,
    downloadedBytes: fraction * 100_000_000,
    totalBytes: 100_000_000,
    error: null,
  });

  // The backend's download: none until start_model_download, then `status`.
  function downloadBackend() {
    const download: { status: DownloadStatus } = { status: idle };
    backend({
      models: models(),
      start_model_download: () => {
        download.status = running(0.25);
      },
      download_status: () => download.status,
    });
    return download;
  }

  // An app whose reload builds the settings view anew, as the frame's does.
  async function rebuildingApp() {
    const app = settingsApp();
    const shown = { view: settingsView(app), area: document.body };
    shown.area = mount(shown.view);
    app.reload = vi.fn(async () => {
      shown.view.unmount?.();
      shown.view = settingsView(app);
      shown.area = mount(shown.view);
    });
    await vi.advanceTimersByTimeAsync(0);
    return { app, shown };
  }

  const polls = () => bridge.invoke.mock.calls.filter((c) => c[0] === "download_status").length;

  it.each([
    ["finishes", { ...idle, fraction: 1 }, "Model ready. You can start a session.", false],
    [
      "fails",
      { ...idle, error: "The model download was interrupted: timeout" },
      "The model download was interrupted: timeout",
      false,
    ],
    [
      "finishes after Settings was left",
      { ...idle, fraction: 1 },
      "Model ready. You can start a session.",
      true,
    ],
  ])(
    "one that %s is polled once for the page and reported once",
    async (_name, end, text, leave) => {
      vi.useFakeTimers();
      const download = downloadBackend();
      const { app, shown } = await rebuildingApp();
      byText(shown.area, "Download 78 MB").click();
      await vi.advanceTimersByTimeAsync(0);
      expect(bridge.invoke).toHaveBeenCalledWith("start_model_download", { size: "tiny" });
      expect(bridge.invoke).toHaveBeenCalledWith("save_settings", {
        incoming: { ...defaultSettings(), model: "tiny" },
      });
      // The save rebuilt the view, and the new view found the download running.
      expect(app.reload).toHaveBeenCalledTimes(1);
      const before = polls();
      await vi.advanceTimersByTimeAsync(1200);
      expect(polls() - before).toBe(3);
      const progress = shown.area.querySelector("#download-progress") as HTMLElement;
      expect(progress.querySelector(".note")?.textContent).toBe("Downloading — 25 MB of 100 MB");
      expect((progress.querySelector(".progress__fill") as HTMLElement).style.width).toBe("25.0%");
      if (leave) shown.view.unmount?.();

      download.status = end;
      await vi.advanceTimersByTimeAsync(400);
      expect(app.toasts).toEqual([text]);
      expect(app.downloadEnded).toHaveBeenCalledTimes(1);
      expect(app.reload).toHaveBeenCalledTimes(1);
      const after = polls();
      await vi.advanceTimersByTimeAsync(2000);
      expect(polls()).toBe(after);
      expect(app.toasts.length).toBe(1);
    },
  );

  it("one that ends before the rebuilt view asks is reported on the first tick", async () => {
    vi.useFakeTimers();
    const download = downloadBackend();
    const { app, shown } = await rebuildingApp();
    app.reload = vi.fn(async () => {
      download.status = { ...idle, error: "The model server answered 404" };
    });
    byText(shown.area, "Download 78 MB").click();
    await vi.advanceTimersByTimeAsync(400);
    expect(app.toasts).toEqual(["The model server answered 404"]);
    expect(app.downloadEnded).toHaveBeenCalledTimes(1);
  });

  it("a view left before its resume answered starts nothing; a view built later joins the poll", async () => {
    vi.useFakeTimers();
    const held = holdReplies(["download_status"], replies({ models: models() }));
    const app = settingsApp();
    const left = settingsView(app);
    mount(left);
    await vi.advanceTimersByTimeAsync(0);
    expect(held.count("download_status")).toBe(1);
    left.unmount?.();
    held.take("download_status").resolve(running(0.5));
    await vi.advanceTimersByTimeAsync(2000);
    expect(polls()).toBe(1);
    expect(app.toasts).toEqual([]);

    const download = downloadBackend();
    download.status = running(0.5);
    const { area } = await open(app);
    await vi.advanceTimersByTimeAsync(400);
    expect(area.querySelector("#download-progress .note")?.textContent).toBe(
      "Downloading — 50 MB of 100 MB",
    );
    download.status = { ...idle, fraction: 1 };
    await vi.advanceTimersByTimeAsync(400);
    expect(app.toasts).toEqual(["Model ready. You can start a session."]);
    expect(app.downloadEnded).toHaveBeenCalledTimes(1);
  });
});

describe("one change per intent", () => {
  const click = (target: Element | null | undefined, detail = 1) =>
    target?.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail }));
  const range = (a: HTMLElement, i: number) =>
    a.querySelectorAll<HTMLInputElement>("input[type=range]")[i];
  const choose = (a: HTMLElement, label: string, value: string) => {
    const select = a.querySelector(`select[aria-label="${label}"]`) as HTMLSelectElement;
    select.value = value;
    select.dispatchEvent(new Event("change"));
  };
  const save = (change: Record<string, unknown>) => [
    "save_settings",
    { incoming: { ...defaultSettings(), ...change } },
  ];

  interface Control {
    name: string;
    // Found afresh at every press.
    press: (area: HTMLElement, detail?: number) => void;
    // Its first call, which the test holds.
    sends: unknown[];
  }
  const controls: Control[] = [
    {
      name: "Download",
      press: (a, d) => click(byText(a, "Download 78 MB"), d),
      sends: ["start_model_download", { size: "tiny" }],
    },
    {
      name: "Use this",
      press: (a, d) => click(byText(a, "Use this"), d),
      sends: save({ model: "small" }),
    },
    {
      name: "a model's Delete",
      press: (a, d) => click(byText(a, "Delete"), d),
      sends: ["delete_model", { size: "base" }],
    },
    {
      name: "Delete all stats",
      press: (a, d) => click(byText(a, "Delete all stats"), d),
      sends: ["clear_all_stats", {}],
    },
    {
      name: "Play it",
      press: (a, d) => click(byText(a, "Play it"), d),
      sends: ["test_sound", { sound: "censor" }],
    },
    {
      name: "a built-in sound",
      press: (a, d) => click(a.querySelectorAll(".sound")[1], d),
      sends: save({ sound: "bell" }),
    },
    {
      name: "the custom sound",
      press: (a, d) => click(a.querySelectorAll(".sound")[2], d),
      sends: ["set_custom_sound", { path: "/music/boop.mp3" }],
    },
    {
      name: "a switch",
      press: (a, d) => click(a.querySelectorAll(".switch")[0], d),
      sends: save({ showTranscript: false }),
    },
    {
      name: "the volume slider",
      press: (a) => release(range(a, 0), "0.5"),
      sends: save({ volume: 0.5 }),
    },
    {
      name: "the boost slider",
      press: (a) => release(range(a, 3), "4"),
      sends: save({ inputGain: 4 }),
    },
    {
      name: "the input select",
      press: (a) => choose(a, "Input device", "USB"),
      sends: save({ inputDevice: "USB" }),
    },
    {
      name: "the masking select",
      press: (a) => choose(a, "How words are masked", "vowels"),
      sends: save({ censor: "vowels" }),
    },
  ];
  const held = [
    "start_model_download",
    "save_settings",
    "delete_model",
    "clear_all_stats",
    "test_sound",
    "set_custom_sound",
  ];
  const replyTo: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {
    start_model_download: () => null,
    save_settings: (args) => args?.incoming,
    delete_model: () => models({ base: true, small: true }),
    clear_all_stats: () => null,
    test_sound: () => null,
    set_custom_sound: () => "boop.mp3",
  };
  // The calls of the first press; a built-in sound's test_sound goes out beside its save.
  const sent = () =>
    bridge.invoke.mock.calls.filter(
      ([command, args]) =>
        held.includes(command) && !(command === "test_sound" && args?.sound === "bell"),
    );

  it.each(controls.map((c) => [c.name, c] as const))(
    "%s: a double click, and every control pressed while its calls run, send nothing more; a fresh press after does",
    async (_name, first) => {
      bridge.dialog.ask.mockResolvedValue(true);
      bridge.dialog.open.mockResolvedValue("/music/boop.mp3");
      const calls = holdReplies(held, {
        ...replies({ models: models({ base: true, small: true }) }),
        get_settings: defaultSettings(),
      });
      const { area } = await open(fakeApp());
      first.press(area, 1);
      await flush();
      first.press(area, 2);
      for (const other of controls) other.press(area, 1);
      await flush();
      expect(sent()).toEqual([first.sends]);
      // What was moved meanwhile shows the stored value again.
      expect(range(area, 0).value).toBe(first.name === "the volume slider" ? "0.5" : "0.8");
      expect(area.querySelectorAll(".row__value")[0].textContent).toBe(
        first.name === "the volume slider" ? "50%" : "80%",
      );
      expect(
        (area.querySelector('select[aria-label="How words are masked"]') as HTMLSelectElement)
          .value,
      ).toBe(first.name === "the masking select" ? "vowels" : "initial");
      // Each held call answers, and the next one of the same press with it (a
      // download's save); once all have, a fresh press acts again.
      for (let i = 0; i < 4; i++) {
        for (const command of held)
          while (calls.count(command) > 0) {
            const call = calls.take(command);
            call.resolve(replyTo[command](call.args));
          }
        await flush();
      }
      const before = sent().length;
      first.press(area, 1);
      await flush();
      expect(sent().length).toBeGreaterThan(before);
    },
  );
});
