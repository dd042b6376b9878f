// "What's kept": what survives a session, where it lives, and deleting all of it.
import { api } from "../../api";
import { dialog } from "../../bridge";
import { element } from "../../helpers";
import type { App } from "../../view";
import { type Editor, row, small } from "./editor";

async function clearStats(app: App): Promise<void> {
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

export function keptGroup(editor: Editor, dataFolder: string): HTMLElement {
  const clear = small("Delete all stats", " danger");
  clear.addEventListener("click", () => editor.act(() => clearStats(editor.app)));
  return element(
    "section",
    { class: "group" },
    element("h2", null, "What's kept"),
    element(
      "p",
      { class: "note" },
      "Audio is held in memory for about fifteen seconds at a time and then dropped. The transcript exists only while a session is running. What survives is the count per word, the length of each session, and how far into it each slip landed — that last part is what makes cleanest hour and best streak possible.",
    ),
    element(
      "p",
      { class: "note" },
      "Two small files, here:",
      element("br"),
      element("code", null, dataFolder),
    ),
    row(element("div", { class: "row__label" }), clear),
  );
}
