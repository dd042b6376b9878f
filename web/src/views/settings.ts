// The settings view: the beep, the microphone and its level check, the
// speech models, what is shown, and what is kept.
import { api } from "../api";
import { dialog } from "../bridge";
import { element, formatBytes, rerender } from "../helpers";
import type { InputDevice, ModelId, ModelInfo, Settings, SoundInfo } from "../types";
import type { App, View } from "../view";

export const BOOST_MIN = 1;
export const BOOST_MAX = 20;
export const TARGET_PEAK = 0.55;
export const LEVEL_POLL_MS = 100;
export const LEVEL_DECAY = 0.88;
export const DOWNLOAD_POLL_MS = 400;

export function volumeText(volume: number): string {
  return `${Math.round(volume * 100)}%`;
}

export function factorText(factor: number): string {
  return `${factor.toFixed(1)}×`;
}

export function gapText(ms: number): string {
  return ms === 0 ? "none" : `${(ms / 1000).toFixed(1)}s`;
}

export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export type MeterState = "low" | "good" | "hot";

export function meterState(peak: number): MeterState {
  if (peak > 0.95) return "hot";
  return peak >= 0.1 ? "good" : "low";
}

// The verdict line while a level check runs, and whether it offers "Set it for me".
export function verdict(peak: number): { text: string; offerFix: boolean } {
  if (peak < 0.02) {
    return { text: "Not hearing anything yet — talk at the volume you normally would.", offerFix: false };
  }
  if (peak < 0.1) {
    return {
      text: "Too quiet. At this level only the loud half of a sentence gets transcribed.",
      offerFix: true,
    };
  }
  if (peak > 0.95) {
    return {
      text: "Too loud — it is hitting the ceiling and distorting. Turn the boost down.",
      offerFix: true,
    };
  }
  return { text: "That is a good level.", offerFix: false };
}

// The boost that would bring the peak to the target, or null when nothing was heard.
export function suggestedBoost(gain: number, peak: number): number | null {
  if (peak <= 0.005) return null;
  const raw = Math.min(BOOST_MAX, Math.max(BOOST_MIN, (gain * TARGET_PEAK) / peak));
  return Math.floor(raw * 2 + 0.5) / 2;
}

// The controls a keyboard user moves between, in the order the view builds them.
const CONTROLS = "input, select, button";

// Set while a save rebuilds the view: the place of the control that had the focus,
// which the new view gives the focus once its lists are in.
let focusHandOver = -1;

export function settingsView(app: App): View {
  const focusOnLoad = focusHandOver;
  let working: Settings = { ...app.settings };
  let sounds: SoundInfo[] = [];
  let models: ModelInfo[] = [];
  let devices: InputDevice[] = [];
  let dataFolder = "";
  let downloadTimer: ReturnType<typeof setInterval> | null = null;
  // "starting" while mic_test_start is on its way: one check at a time.
  let check: "idle" | "starting" | "running" = "idle";
  // Set once the view is left; a check that was still starting is stopped when it answers.
  let left = false;
  let levelTimer: ReturnType<typeof setInterval> | null = null;
  let shown = 0;
  let peak = 0;

  const container = element("div", { class: "settings" });
  const root = element(
    "div",
    { style: "display:contents" },
    element(
      "div",
      { class: "view__head" },
      element(
        "div",
        { style: "display:flex;flex-direction:column;gap:6px;min-width:0" },
        element("span", { class: "page-title" }, "Settings"),
        element("p", null, "Sound, microphone, and how much of this ever leaves the machine. (None.)"),
      ),
    ),
    container,
  );

  // Built with each render; the level check and the boost slider update them.
  let meterFill: HTMLElement | null = null;
  let verdictLine: HTMLElement | null = null;
  let checkButton: HTMLButtonElement | null = null;
  let fixButton: HTMLButtonElement | null = null;
  let boostSlider: HTMLInputElement | null = null;
  let boostValue: HTMLElement | null = null;

  function label(title: string, hint: string): HTMLElement {
    return element("div", { class: "row__label" }, element("strong", null, title), element("span", null, hint));
  }

  function row(...children: (Node | null)[]): HTMLElement {
    return element("div", { class: "row" }, ...children);
  }

  function slider(
    title: string,
    hint: string,
    min: number,
    max: number,
    step: number,
    value: number,
    text: (v: number) => string,
    commit: (v: number) => void,
    aria?: string,
  ): { row: HTMLElement; input: HTMLInputElement; value: HTMLElement } {
    const input = element("input", {
      type: "range",
      min,
      max,
      step,
      "aria-label": aria,
    });
    input.value = String(value);
    const shownValue = element("span", { class: "row__value" }, text(value));
    input.addEventListener("input", () => {
      shownValue.textContent = text(Number(input.value));
    });
    input.addEventListener("change", () => commit(Number(input.value)));
    return { row: row(label(title, hint), input, shownValue), input, value: shownValue };
  }

  function toggleSwitch(on: boolean, flip: () => void): HTMLElement {
    const button = element("button", {
      class: "switch",
      type: "button",
      role: "switch",
      "aria-checked": on ? "true" : "false",
    });
    button.addEventListener("click", flip);
    return button;
  }

  function small(text: string, extra = ""): HTMLButtonElement {
    return element("button", { class: `btn btn--small${extra}`, type: "button" }, text);
  }

  function focusedControl(): number {
    return [...container.querySelectorAll(CONTROLS)].indexOf(document.activeElement as Element);
  }

  function focusControl(index: number): void {
    if (index >= 0) container.querySelectorAll<HTMLElement>(CONTROLS)[index]?.focus();
  }

  async function save(): Promise<void> {
    try {
      working = await api.saveSettings(working);
    } catch (reason) {
      app.toast(String(reason));
      working = { ...app.settings };
      render();
      return;
    }
    focusHandOver = focusedControl();
    try {
      await app.reload();
    } catch (reason) {
      app.toast(String(reason));
    } finally {
      focusHandOver = -1;
    }
  }

  async function setBoost(v: number): Promise<void> {
    working.inputGain = v;
    showBoost(v);
    try {
      const reply = await api.saveSettings(working);
      working = reply;
      app.applySettings(reply);
      showBoost(reply.inputGain);
      shown = 0;
      peak = 0;
      updateMeter();
    } catch (reason) {
      app.toast(String(reason));
    }
  }

  function showBoost(v: number): void {
    if (boostSlider) boostSlider.value = String(v);
    if (boostValue) boostValue.textContent = factorText(v);
  }

  function updateMeter(): void {
    if (!meterFill || !verdictLine || !fixButton) return;
    meterFill.style.width = `${Math.min(100, Math.round(shown * 100))}%`;
    meterFill.setAttribute("data-state", meterState(peak));
    if (check === "running") {
      const { text, offerFix } = verdict(peak);
      verdictLine.textContent = text;
      fixButton.hidden = !offerFix;
    } else {
      verdictLine.textContent = "";
      fixButton.hidden = true;
    }
  }

  function showCheck(): void {
    if (!checkButton) return;
    checkButton.textContent = check === "running" ? "Stop" : "Check my level";
    checkButton.disabled = check === "starting";
  }

  async function startCheck(): Promise<void> {
    if (check !== "idle") return;
    check = "starting";
    showCheck();
    try {
      await api.micTestStart();
    } catch (reason) {
      check = "idle";
      showCheck();
      app.toast(String(reason));
      return;
    }
    if (left) {
      // The microphone never stays open without the view that shows its level.
      check = "idle";
      api.micTestStop().catch(() => undefined);
      return;
    }
    check = "running";
    showCheck();
    updateMeter();
    levelTimer = setInterval(() => {
      api.micLevel().then(
        (level) => {
          shown = Math.max(level, shown * LEVEL_DECAY);
          peak = Math.max(peak, level);
          updateMeter();
        },
        () => undefined,
      );
    }, LEVEL_POLL_MS);
  }

  function stopCheck(): void {
    if (levelTimer !== null) clearInterval(levelTimer);
    levelTimer = null;
    check = "idle";
    shown = 0;
    peak = 0;
    showCheck();
    api.micTestStop().catch(() => undefined);
    updateMeter();
  }

  async function chooseSound(sound: SoundInfo): Promise<void> {
    if (sound.id !== "custom") {
      working.sound = sound.id;
      api.testSound(sound.id).catch(() => undefined);
      await save();
      return;
    }
    const path = await dialog.open({
      filters: [{ name: "Sound", extensions: ["wav", "mp3"] }],
      multiple: false,
      directory: false,
    });
    if (typeof path !== "string" || path === "") return;
    try {
      const name = await api.setCustomSound(path);
      working = await api.getSettings();
      app.toast(`Using ${name}.`);
      await app.reload();
    } catch (reason) {
      app.toast(String(reason));
    }
  }

  function stopDownloadPoll(): void {
    if (downloadTimer !== null) clearInterval(downloadTimer);
    downloadTimer = null;
  }

  function startDownloadPoll(): void {
    if (downloadTimer !== null) return;
    downloadTimer = setInterval(() => {
      api.downloadStatus().then(
        async (status) => {
          const area = root.querySelector("#download-progress");
          if (!area) return;
          if (status.active) {
            const fill = element("div", { class: "progress__fill" });
            fill.style.width = `${(status.fraction * 100).toFixed(1)}%`;
            area.replaceChildren(
              element(
                "p",
                { class: "note" },
                `Downloading — ${formatBytes(status.downloadedBytes)} of ${formatBytes(status.totalBytes)}`,
              ),
              element("div", { class: "progress" }, fill),
            );
            return;
          }
          if (downloadTimer === null) return;
          stopDownloadPoll();
          app.toast(status.error ?? "Model ready. You can start a session.");
          try {
            models = await api.models();
          } catch (reason) {
            app.toast(String(reason));
          }
          await app.reload().catch((reason: unknown) => app.toast(String(reason)));
        },
        (reason: unknown) => app.toast(String(reason)),
      );
    }, DOWNLOAD_POLL_MS);
  }

  async function download(size: ModelId): Promise<void> {
    try {
      await api.startModelDownload(size);
    } catch (reason) {
      app.toast(String(reason));
      return;
    }
    working.model = size;
    await save();
    startDownloadPoll();
  }

  async function deleteModel(size: ModelId): Promise<void> {
    if (!(await dialog.ask("Delete this model? You can download it again later."))) return;
    try {
      models = await api.deleteModel(size);
      await app.reload();
    } catch (reason) {
      app.toast(String(reason));
    }
  }

  async function clearStats(): Promise<void> {
    const yes = await dialog.ask(
      "Delete every session and every count, permanently? The history screen starts from nothing.",
    );
    if (!yes) return;
    try {
      await api.clearAllStats();
      app.toast("Gone. Clean slate.");
    } catch (reason) {
      app.toast(String(reason));
    }
  }

  function beepGroup(): HTMLElement {
    const grid = element("div", { class: "sounds" });
    for (const sound of sounds) {
      const line = sound.id === "custom" && working.customSound ? fileName(working.customSound) : sound.blurb;
      const card = element(
        "button",
        { class: "sound", type: "button", "aria-pressed": sound.id === working.sound ? "true" : "false" },
        element("strong", null, sound.label),
        element("span", null, line),
      );
      card.addEventListener("click", () => void chooseSound(sound));
      grid.append(card);
    }
    const volume = slider(
      "Volume",
      "How loud the beep is. Independent of the system's own volume.",
      0,
      1,
      0.05,
      working.volume,
      volumeText,
      (v) => {
        working.volume = v;
        void save();
      },
    );
    const length = slider(
      "Length",
      "Stretch or shorten the sound.",
      0.5,
      2,
      0.1,
      working.beepLength,
      factorText,
      (v) => {
        working.beepLength = v;
        void save();
      },
    );
    const gap = slider(
      "Gap between beeps",
      "A sentence with four swears in it becomes one long noise without this.",
      0,
      3000,
      100,
      working.beepCooldownMs,
      gapText,
      (v) => {
        working.beepCooldownMs = v;
        void save();
      },
    );
    const play = small("Play it");
    play.addEventListener("click", () => {
      api.testSound(working.sound).catch((reason: unknown) => app.toast(String(reason)));
    });
    return element(
      "section",
      { class: "group" },
      element("h2", null, "The beep"),
      grid,
      volume.row,
      length.row,
      gap.row,
      row(element("div", { class: "row__label" }), play),
    );
  }

  function microphoneGroup(): HTMLElement {
    const select = element("select", { "aria-label": "Input device" });
    select.append(element("option", { value: "" }, "System default"));
    for (const device of devices) {
      select.append(
        element("option", { value: device.name }, device.isDefault ? `${device.name} (default)` : device.name),
      );
    }
    select.value = working.inputDevice ?? "";
    select.addEventListener("change", () => {
      working.inputDevice = select.value === "" ? null : select.value;
      void save();
    });
    const boost = slider(
      "Input boost",
      "Turn this up if your microphone is quiet. Takes effect immediately, mid-session included.",
      BOOST_MIN,
      BOOST_MAX,
      0.5,
      working.inputGain,
      factorText,
      (v) => void setBoost(v),
      "Input boost",
    );
    boostSlider = boost.input;
    boostValue = boost.value;
    meterFill = element("div", { class: "meter__fill" });
    verdictLine = element("div", { class: "mictest__verdict" });
    checkButton = small("Check my level");
    showCheck();
    fixButton = small("Set it for me", " btn--primary");
    checkButton.addEventListener("click", () => {
      if (check === "running") stopCheck();
      else void startCheck();
    });
    fixButton.addEventListener("click", () => {
      const v = suggestedBoost(working.inputGain, peak);
      if (v !== null) void setBoost(v);
    });
    const group = element(
      "section",
      { class: "group" },
      element("h2", null, "Microphone"),
      row(label("Input", "Changing this takes effect on the next session."), select),
      devices.length === 0
        ? element("p", { class: "note" }, "Your system isn't reporting any input device right now.")
        : null,
      boost.row,
      element(
        "div",
        { class: "mictest" },
        element(
          "p",
          { class: "note" },
          "Some microphones — laptop built-ins especially — arrive so quiet that ordinary speech barely registers, and then only the loudest words get transcribed. Start the check below, talk the way you normally talk, and set the boost so the bar sits in the marked band.",
        ),
        element("div", { class: "meter" }, meterFill),
        verdictLine,
        element("div", { style: "display:flex;gap:10px" }, checkButton, fixButton),
      ),
    );
    updateMeter();
    return group;
  }

  function modelGroup(): HTMLElement {
    const list = element("div", { class: "models" });
    for (const model of models) {
      const selected = model.size === working.model;
      const actions: HTMLElement[] = [];
      if (model.installed) {
        const use = small(selected ? "In use" : "Use this");
        use.disabled = selected;
        use.addEventListener("click", () => {
          working.model = model.size;
          void save();
        });
        const remove = small("Delete", " danger");
        remove.addEventListener("click", () => void deleteModel(model.size));
        actions.push(use, remove);
      } else {
        const get = small(`Download ${formatBytes(model.approxBytes)}`, " btn--primary");
        get.addEventListener("click", () => void download(model.size));
        actions.push(get);
      }
      list.append(
        element(
          "div",
          { class: "model", "data-selected": selected ? "true" : "false" },
          element("div", { class: "row__label" }, element("strong", null, model.label), element("span", null, model.blurb)),
          ...actions,
        ),
      );
    }
    return element(
      "section",
      { class: "group" },
      element("h2", null, "Speech model"),
      element(
        "p",
        { class: "note" },
        "Transcription runs here, on this machine. Downloading a model is the only network request Quibbet ever makes — after that it works with the wifi off.",
      ),
      list,
      element("div", { id: "download-progress" }),
    );
  }

  function screenGroup(): HTMLElement {
    const masking = element("select", { "aria-label": "How words are masked" });
    masking.append(
      element("option", { value: "initial" }, "F*** — first letter only"),
      element("option", { value: "vowels" }, "F*CK — vowels hidden"),
    );
    masking.value = working.censor;
    masking.addEventListener("change", () => {
      working.censor = masking.value as Settings["censor"];
      void save();
    });
    const transcript = working.showTranscript;
    const onTop = working.alwaysOnTop;
    return element(
      "section",
      { class: "group" },
      element("h2", null, "On screen"),
      row(label("Masking", "How a caught word is drawn on its tile."), masking),
      row(
        label(
          "Show the transcript",
          "Off hides the words but keeps the beep and the counts. Either way nothing is written down.",
        ),
        toggleSwitch(transcript, () => {
          working.showTranscript = !transcript;
          void save();
        }),
      ),
      row(
        label("Keep window on top", "Stays above other windows so you can see the count while you work."),
        toggleSwitch(onTop, () => {
          working.alwaysOnTop = !onTop;
          void save();
        }),
      ),
    );
  }

  function keptGroup(): HTMLElement {
    const clear = small("Delete all stats", " danger");
    clear.addEventListener("click", () => void clearStats());
    return element(
      "section",
      { class: "group" },
      element("h2", null, "What's kept"),
      element(
        "p",
        { class: "note" },
        "Audio is held in memory for about fifteen seconds at a time and then dropped. The transcript exists only while a session is running. What survives is the count per word, the length of each session, and how far into it each slip landed — that last part is what makes cleanest hour and best streak possible.",
      ),
      element("p", { class: "note" }, "Two small files, here:", element("br"), element("code", null, dataFolder)),
      row(element("div", { class: "row__label" }), clear),
    );
  }

  // A rebuild gives the focus back to the control at the same place, so arrow keys
  // on a slider or a select go on where they were.
  function render(focus = focusedControl()): void {
    rerender(container, () => {
      if (sounds.length === 0) {
        meterFill = verdictLine = checkButton = fixButton = boostSlider = boostValue = null;
        container.append(element("p", { class: "note" }, "Loading…"));
        return;
      }
      container.append(beepGroup(), microphoneGroup(), modelGroup(), screenGroup(), keptGroup());
    });
    focusControl(focus);
  }

  async function load(): Promise<void> {
    try {
      const [s, m, i, d] = await Promise.all([api.sounds(), api.models(), api.inputs(), api.dataFolder()]);
      sounds = s;
      models = m;
      devices = i;
      dataFolder = d;
      working = { ...app.settings };
    } catch (reason) {
      app.toast(String(reason));
    }
    render(focusOnLoad);
    try {
      const status = await api.downloadStatus();
      if (status.active) startDownloadPoll();
    } catch (reason) {
      app.toast(String(reason));
    }
  }

  return {
    el: root,
    mounted() {
      render();
      void load();
    },
    unmount() {
      left = true;
      stopDownloadPoll();
      if (check === "running") stopCheck();
    },
  };
}
