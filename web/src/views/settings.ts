// The settings view: the beep, the microphone and its level check, the speech
// models, what is shown, and what is kept; each group in its module under settings/.
// The view holds the working copy, the lists its groups show, and the rebuild.
import { api } from "../api";
import { element, pageTitle, rerender } from "../helpers";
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

// Set while a save rebuilds the view: the place of the control that had the focus,
// which the new view gives the focus once its lists are in.
let focusHandOver = -1;
// Set by a rebuild whose focused slider showed a value its keys had not saved yet: the
// rebuilt slider shows it and saves it, so no key press is lost to the rebuild.
let valueHandOver: number | null = null;

export function settingsView(app: App): View {
  const focusOnLoad = focusHandOver;
  const valueOnLoad = valueHandOver;
  valueHandOver = null;
  // Set while this view's save has the frame rebuild it.
  let rebuilding = false;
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

  function focusedControl(): number {
    return [...container.querySelectorAll(CONTROLS)].indexOf(document.activeElement as Element);
  }

  function focusControl(index: number): void {
    if (index >= 0) container.querySelectorAll<HTMLElement>(CONTROLS)[index]?.focus();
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
      focusHandOver = focusedControl();
      rebuilding = true;
      try {
        await app.reload();
      } catch (reason) {
        app.toast(String(reason));
      } finally {
        focusHandOver = -1;
        rebuilding = false;
      }
    },
  };
  const microphone = microphoneSection(editor);
  const models = modelSection(editor, root);

  // A rebuild gives the focus back to the control at the same place, so arrow keys
  // on a slider or a select go on where they were.
  function render(focus = focusedControl()): void {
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
    focusControl(focus);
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
    render(focusOnLoad);
    if (valueOnLoad !== null && focusOnLoad >= 0) resumeKeys(document.activeElement, valueOnLoad);
    await models.resume();
  }

  return {
    el: root,
    mounted() {
      render();
      void load();
    },
    unmount() {
      if (rebuilding) valueHandOver = unsavedValue(document.activeElement);
      stopSliders(container);
      models.stop();
      microphone.stop();
    },
  };
}
