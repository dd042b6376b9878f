// What the frame hands a view, and what a view gives back.
import type { DownloadWatch } from "./download";
import type { Readiness, SessionSnapshot, SlipPayload, Settings, TranscriptPayload } from "./types";

export interface App {
  readonly settings: Settings;
  readonly session: SessionSnapshot | null;
  readonly readiness: Readiness;
  readonly download: DownloadWatch;
  toast(text: string): void;
  go(id: RouteId): void;
  refresh(): void;
  // Fetches the settings and readiness again; builds only a Settings view anew.
  reload(): Promise<void>;
  applySettings(settings: Settings): void;
  setSession(snapshot: SessionSnapshot | null): void;
  syncChrome(): void;
}

export interface View {
  el: HTMLElement;
  mounted?(): void;
  unmount?(): void;
  onTranscript?(payload: TranscriptPayload): void;
  onSlip?(payload: SlipPayload): void;
  onStopped?(): void;
  // The held readiness changed while the view stayed (a download ended).
  onReadiness?(): void;
}

export type RouteId = "live" | "history" | "words" | "settings";
export type ViewFactory = (app: App) => View;
