// "The beep": the sound cards, volume, length, the gap between beeps, and "Play it".
import { api } from "../../api";
import { dialog } from "../../bridge";
import { element } from "../../helpers";
import type { SoundInfo } from "../../types";
import { type Editor, factorText, row, saveChange, slider, small } from "./editor";

export function volumeText(volume: number): string {
  return `${Math.round(volume * 100)}%`;
}

export function gapText(ms: number): string {
  return ms === 0 ? "none" : `${(ms / 1000).toFixed(1)}s`;
}

export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

async function chooseSound(editor: Editor, sound: SoundInfo): Promise<void> {
  const { app } = editor;
  if (sound.id !== "custom") {
    editor.working.sound = sound.id;
    api.testSound(sound.id).catch(() => undefined);
    await editor.save();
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
    editor.working = await api.getSettings();
    app.toast(`Using ${name}.`);
    await app.reload();
  } catch (reason) {
    app.toast(String(reason));
  }
}

export function beepGroup(editor: Editor, sounds: SoundInfo[]): HTMLElement {
  const { working } = editor;
  const grid = element("div", { class: "sounds" });
  for (const sound of sounds) {
    const line =
      sound.id === "custom" && working.customSound ? fileName(working.customSound) : sound.blurb;
    const card = element(
      "button",
      {
        class: "sound",
        type: "button",
        "aria-pressed": sound.id === working.sound ? "true" : "false",
      },
      element("strong", null, sound.label),
      element("span", null, line),
    );
    card.addEventListener("click", () => editor.act(() => chooseSound(editor, sound)));
    grid.append(card);
  }
  const volume = slider({
    title: "Volume",
    hint: "How loud the beep is. Independent of the system's own volume.",
    min: 0,
    max: 1,
    step: 0.05,
    value: working.volume,
    text: volumeText,
    commit: (v) => saveChange(editor, () => (editor.working.volume = v)),
  });
  const length = slider({
    title: "Length",
    hint: "Stretch or shorten the sound.",
    min: 0.5,
    max: 2,
    step: 0.1,
    value: working.beepLength,
    text: factorText,
    commit: (v) => saveChange(editor, () => (editor.working.beepLength = v)),
  });
  const gap = slider({
    title: "Gap between beeps",
    hint: "A sentence with four swears in it becomes one long noise without this.",
    min: 0,
    max: 3000,
    step: 100,
    value: working.beepCooldownMs,
    text: gapText,
    commit: (v) => saveChange(editor, () => (editor.working.beepCooldownMs = v)),
  });
  const play = small("Play it");
  play.addEventListener("click", () =>
    editor.act(async () => {
      await api.testSound(editor.working.sound);
    }),
  );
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
