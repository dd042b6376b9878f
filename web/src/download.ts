// The page's one poll of a model download. It belongs to the frame, not to a
// view: the end of a download is reported once, also after Settings was left.
import { api } from "./api";
import type { DownloadStatus } from "./types";

export const DOWNLOAD_POLL_MS = 400;

export interface DownloadWatch {
  // Polls download_status until it reports the download ended; joins the poll
  // that runs, if there is one.
  follow(): void;
  // Hands every running status the poll sees to `show`, until the call it returns;
  // one view shows the progress at a time.
  show(show: (status: DownloadStatus) => void): () => void;
}

export interface DownloadReport {
  toast(text: string): void;
  // Runs once per download, after its end was toasted.
  ended(): Promise<void>;
}

export function downloadWatch(report: DownloadReport): DownloadWatch {
  let timer: ReturnType<typeof setInterval> | null = null;
  // Bumped when a poll ends, so a reply to one of its ticks that comes later
  // (ticks overlap when replies are slow) neither reports nor shows anything.
  let run = 0;
  let shown: ((status: DownloadStatus) => void) | null = null;

  function end(status: DownloadStatus): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
    run++;
    report.toast(status.error ?? "Model ready. You can start a session.");
    report.ended().catch((reason: unknown) => report.toast(String(reason)));
  }

  function tick(): void {
    const current = run;
    api.downloadStatus().then(
      (status) => {
        if (current !== run) return;
        if (status.active) shown?.(status);
        else end(status);
      },
      (reason: unknown) => {
        if (current === run) report.toast(String(reason));
      },
    );
  }

  return {
    follow() {
      if (timer === null) timer = setInterval(tick, DOWNLOAD_POLL_MS);
    },
    show(show) {
      shown = show;
      return () => {
        if (shown === show) shown = null;
      };
    },
  };
}
