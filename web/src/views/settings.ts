// The settings view: the beep, the microphone and its level check, the speech
// models, what is shown, and what is kept; each group in its module under settings/.
// The view holds the working copy, the lists its groups show, and the rebuild.
import { api } from "../api";
import { element, focusNearest, pageTitle, rerender } from "../helpers";
import type { InputDevice, SoundInfo } from "../types";
import type { App, View } from "../view";
import { beepGroup } from "./settings/beep";
import { type Editor, resumeKeys, stopSliders, unsavedValue } from "./settings/editor";
import { keptGroup } from "./settings/kept";
import { microphoneSection } from "./settings/microphone";
import { modelSection } from "./settings/models";
import { screenGroup } from "./settings/screen";

// The controls a keyboard user moves between, in the order the view builds them.
const CONTROLS = "input, select, button";

// Where the focus is among a view's controls: its key across redraws, if it has one
// (a model's button, a switch), and its place in the order.
interface Place {
  key: string | null;
  index: number;
}

// What a Settings view replaced by a new one (after a save, a finished download)
// hands it: the place of the focus, which the new view gives the focus once its lists
// are in, and the value its focused slider showed that the keys had not saved yet,
// which the new slider shows and saves, so no key press is lost to the rebuild. The
// frame builds the new view in the same task as it unmounts the old one; a view built
// after the route was left gets nothing.
interface HandOver {
  focus: Place | null;
  value: number | null;
  // The view area's scroll offset, so the rebuilt view shows the same part of Settings.
  offset: number;
}
let handOver: HandOver | null = null;

export function settingsView(app: App): View {
  const inherited = handOver;
  handOver = null;
  // Set once the lists are in and the controls drawn.
  let loaded = false;
  let sounds: SoundInfo[] = [];
  let devices: InputDevice[] = [];
  let dataFolder = "";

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
        pageTitle("Settings"),
        element(
          "p",
          null,
          "Sound, microphone, and how much of this ever leaves the machine. (None.)",
        ),
      ),
    ),
    container,
  );

  const controls = () => [...container.querySelectorAll<HTMLElement>(CONTROLS)];

  function focusedPlace(): Place | null {
    const all = controls();
    const index = all.indexOf(document.activeElement as HTMLElement);
    return index < 0 ? null : { key: all[index].dataset.focus ?? null, index };
  }

  // Focuses the control of the place's key, else the one at its place, or the nearest
  // that can take the focus ("In use" where a "Use this" was cannot).
  function focusPlace(place: Place | null): void {
    const all = controls();
    if (!place || all.length === 0) return;
    const byKey = place.key === null ? -1 : all.findIndex((c) => c.dataset.focus === place.key);
    focusNearest(all, byKey >= 0 ? byKey : Math.min(place.index, all.length - 1), true);
  }

  // Set while a control's calls are on their way (Editor.act).
  let acting = false;

  const editor: Editor = {
    app,
    working: { ...app.settings },
    act(task) {
      if (acting) return false;
      acting = true;
      task()
        .catch((reason: unknown) => app.toast(String(reason)))
        .finally(() => {
          acting = false;
        });
      return true;
    },
    async save() {
      try {
        editor.working = await api.saveSettings(editor.working);
      } catch (reason) {
        app.toast(String(reason));
        editor.working = { ...app.settings };
        render();
        return;
      }
      try {
        await app.reload();
      } catch (reason) {
        app.toast(String(reason));
      }
    },
  };
  const microphone = microphoneSection(editor);
  const models = modelSection(editor, root);

  // A rebuild gives the focus back to the control at the same place, so arrow keys
  // on a slider or a select go on where they were.
  function render(focus = focusedPlace()): void {
    stopSliders(container);
    rerender(container, () => {
      if (sounds.length === 0) {
        container.append(element("p", { class: "note" }, "Loading…"));
        return;
      }
      container.append(
        beepGroup(editor, sounds),
        microphone.group(devices),
        models.group(),
        screenGroup(editor),
        keptGroup(editor, dataFolder),
      );
    });
    focusPlace(focus);
  }

  async function load(): Promise<void> {
    try {
      const [s, m, i, d] = await Promise.all([
        api.sounds(),
        api.models(),
        api.inputs(),
        api.dataFolder(),
      ]);
      sounds = s;
      models.models = m;
      devices = i;
      dataFolder = d;
      editor.working = { ...app.settings };
    } catch (reason) {
      app.toast(String(reason));
    }
    loaded = sounds.length > 0;
    const area = root.closest(".view");
    render(null);
    if (area && inherited) area.scrollTop = inherited.offset;
    focusPlace(inherited?.focus ?? null);
    // Only the slider at the same place goes on with the keys' value.
    const value = inherited?.value ?? null;
    if (value !== null && focusedPlace()?.index === inherited?.focus?.index) {
      resumeKeys(document.activeElement, value);
    }
    await models.resume();
  }

  return {
    el: root,
    mounted() {
      render();
      void load();
    },
    unmount() {
      // A view replaced before its lists came passes on what it was handed.
      handOver = loaded
        ? {
            focus: focusedPlace(),
            value: unsavedValue(document.activeElement),
            offset: root.closest(".view")?.scrollTop ?? 0,
          }
        : inherited;
      queueMicrotask(() => (handOver = null));
      stopSliders(container);
      models.stop();
      microphone.stop();
    },
  };
}
