// "Speech model": the models with their use, delete and download buttons, and the
// download's progress, polled while a download runs.
import { api } from "../../api";
import { dialog } from "../../bridge";
import { element, formatBytes } from "../../helpers";
import type { ModelId, ModelInfo } from "../../types";
import { type Editor, small } from "./editor";

const DOWNLOAD_POLL_MS = 400;

export interface ModelSection {
  models: ModelInfo[];
  group(): HTMLElement;
  // Starts the progress poll when a download is running.
  resume(): Promise<void>;
  stop(): void;
}

// `root` is the view's element, where the poll finds the progress area.
export function modelSection(editor: Editor, root: HTMLElement): ModelSection {
  const { app } = editor;
  let downloadTimer: ReturnType<typeof setInterval> | null = null;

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
            section.models = await api.models();
          } catch (reason) {
            app.toast(String(reason));
          }
          await app.reload().catch((reason: unknown) => app.toast(String(reason)));
        },
        (reason: unknown) => app.toast(String(reason)),
      );
    }, DOWNLOAD_POLL_MS);
  }

  // The save rebuilds the view before the poll starts: this poll runs on beside the
  // new view's own until it sees the download end, so the end is reported even when
  // the user has left Settings by then.
  async function download(size: ModelId): Promise<void> {
    try {
      await api.startModelDownload(size);
    } catch (reason) {
      app.toast(String(reason));
      return;
    }
    editor.working.model = size;
    await editor.save();
    startDownloadPoll();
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
      use.addEventListener("click", () => {
        editor.working.model = model.size;
        void editor.save();
      });
      const remove = small("Delete", " danger");
      remove.addEventListener("click", () => void deleteModel(model.size));
      actions.push(use, remove);
    } else {
      const get = small(`Download ${formatBytes(model.approxBytes)}`, " btn--primary");
      get.addEventListener("click", () => void download(model.size));
      actions.push(get);
    }
    return element(
      "div",
      { class: "model", "data-selected": selected ? "true" : "false" },
      element("div", { class: "row__label" }, element("strong", null, model.label), element("span", null, model.blurb)),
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
      try {
        const status = await api.downloadStatus();
        if (status.active) startDownloadPoll();
      } catch (reason) {
        app.toast(String(reason));
      }
    },
    stop: stopDownloadPoll,
  };
  return section;
}
