// "Speech model": the models with their use, delete and download buttons, and the
// progress of a running download, which the page's one download poll brings.
import { api } from "../../api";
import { dialog } from "../../bridge";
import { element, formatBytes } from "../../helpers";
import type { DownloadStatus, ModelId, ModelInfo } from "../../types";
import { type Editor, saveChange, small } from "./editor";

export interface ModelSection {
  models: ModelInfo[];
  group(): HTMLElement;
  // Joins the page's download poll when a download is running.
  resume(): Promise<void>;
  stop(): void;
}

// `root` is the view's element, where the progress area is found.
export function modelSection(editor: Editor, root: HTMLElement): ModelSection {
  const { app } = editor;
  // Set once the view is left: a late reply to its resume starts nothing.
  let gone = false;

  function showProgress(status: DownloadStatus): void {
    // Not there while the view still shows "Loading…".
    const area = root.querySelector("#download-progress");
    if (!area) return;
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
  }
  const stopShowing = app.download.show(showProgress);

  // The poll is the page's and starts before the save rebuilds this view: the
  // rebuilt view joins it, and its end is reported once, also after Settings is left.
  async function download(size: ModelId): Promise<void> {
    try {
      await api.startModelDownload(size);
    } catch (reason) {
      app.toast(String(reason));
      return;
    }
    app.download.follow();
    editor.working.model = size;
    await editor.save();
  }

  async function deleteModel(size: ModelId): Promise<void> {
    if (!(await dialog.ask("Delete this model? You can download it again later."))) return;
    try {
      section.models = await api.deleteModel(size);
      await app.reload();
    } catch (reason) {
      app.toast(String(reason));
    }
  }

  function modelRow(model: ModelInfo): HTMLElement {
    const selected = model.size === editor.working.model;
    const actions: HTMLElement[] = [];
    if (model.installed) {
      const use = small(selected ? "In use" : "Use this");
      use.disabled = selected;
      use.dataset.focus = `model:${model.size}`;
      use.addEventListener("click", () =>
        saveChange(editor, () => (editor.working.model = model.size)),
      );
      const remove = small("Delete", " danger");
      remove.setAttribute("aria-label", `Delete ${model.label}`);
      remove.addEventListener("click", () => editor.act(() => deleteModel(model.size)));
      actions.push(use, remove);
    } else {
      const size = formatBytes(model.approxBytes);
      const get = small(`Download ${size}`, " btn--primary");
      // Heard beside the other rows' downloads, the name says which model; it starts
      // with the text shown, so a voice command that reads the button finds it.
      get.setAttribute("aria-label", `Download ${size}, ${model.label}`);
      get.dataset.focus = `model:${model.size}`;
      get.addEventListener("click", () => editor.act(() => download(model.size)));
      actions.push(get);
    }
    return element(
      "div",
      { class: "model", "data-selected": selected ? "true" : "false" },
      element(
        "div",
        { class: "row__label" },
        element("strong", null, model.label),
        element("span", null, model.blurb),
      ),
      ...actions,
    );
  }

  const section: ModelSection = {
    models: [],
    group() {
      return element(
        "section",
        { class: "group" },
        element("h2", null, "Speech model"),
        element(
          "p",
          { class: "note" },
          "Transcription runs here, on this machine. Downloading a model is the only network request Quibbet ever makes — after that it works with the wifi off.",
        ),
        element("div", { class: "models" }, ...section.models.map(modelRow)),
        element("div", { id: "download-progress" }),
      );
    },
    async resume() {
      if (gone) return;
      try {
        const status = await api.downloadStatus();
        if (status.active && !gone) app.download.follow();
      } catch (reason) {
        if (!gone) app.toast(String(reason));
      }
    },
    stop() {
      gone = true;
      stopShowing();
    },
  };
  return section;
}
