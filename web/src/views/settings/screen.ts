// "On screen": how caught words are masked, the transcript, and keeping the window on top.
import { element } from "../../helpers";
import type { Settings } from "../../types";
import { switchButton } from "../switch";
import { type Editor, label, labelId, row, saveChange } from "./editor";

export function screenGroup(editor: Editor): HTMLElement {
  const masking = element("select", { "aria-label": "How words are masked" });
  masking.append(
    element("option", { value: "initial" }, "F*** — first letter only"),
    element("option", { value: "vowels" }, "F*CK — vowels hidden"),
  );
  masking.value = editor.working.censor;
  masking.addEventListener("change", () => {
    const censor = masking.value as Settings["censor"];
    if (!saveChange(editor, () => (editor.working.censor = censor)))
      masking.value = editor.working.censor;
  });
  // A switch flips the value it was built with; the rebuild after the save shows the new one.
  const transcript = editor.working.showTranscript;
  const onTop = editor.working.alwaysOnTop;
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
      switchButton(transcript, labelId("Show the transcript"), "show-transcript", () =>
        saveChange(editor, () => (editor.working.showTranscript = !transcript)),
      ),
    ),
    row(
      label(
        "Keep window on top",
        "Stays above other windows so you can see the count while you work.",
      ),
      switchButton(onTop, labelId("Keep window on top"), "always-on-top", () =>
        saveChange(editor, () => (editor.working.alwaysOnTop = !onTop)),
      ),
    ),
  );
}
