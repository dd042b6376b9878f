// Shared pieces of the page's unit tests: a fake host bridge, the document,
// a fake app object and sample replies.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { vi } from "vitest";
import type { DownloadReport, DownloadWatch } from "../../../web/src/download";
import { dropFollowUps } from "../../../web/src/helpers";
import type { Readiness, SessionSnapshot, Settings } from "../../../web/src/types";
import type { App, View } from "../../../web/src/view";

type Handler = (payload: unknown) => void;

function makeBridge() {
  const handlers = new Map<string, Handler[]>();
  return {
    DRAG_REGION_ATTRIBUTE: "data-quibbet-drag-region",
    handlers,
    invoke: vi.fn(async (command: string, _args?: Record<string, unknown>): Promise<unknown> => {
      throw `unexpected command ${command}`;
    }),
    listen: vi.fn(async (event: string, handler: Handler) => {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () => undefined;
    }),
    currentWindow: {
      minimize: vi.fn(async () => undefined),
      toggleMaximize: vi.fn(async () => undefined),
      close: vi.fn(async () => undefined),
      setAlwaysOnTop: vi.fn(async (_value: boolean) => undefined),
    },
    dialog: {
      open: vi.fn(async (_options: unknown): Promise<string | null> => null),
      ask: vi.fn(async (_text: string): Promise<boolean> => false),
    },
  };
}

// One fake for every module instance, also after vi.resetModules().
const shared = globalThis as { __qbFakeBridge?: ReturnType<typeof makeBridge> };
export const bridge = (shared.__qbFakeBridge ??= makeBridge());

// Back to the fake's own behaviour, with no handlers and no recorded calls.
export function resetBridge(): void {
  vi.clearAllMocks();
  bridge.handlers.clear();
  bridge.listen.mockImplementation(async (event: string, handler: Handler) => {
    bridge.handlers.set(event, [...(bridge.handlers.get(event) ?? []), handler]);
    return () => undefined;
  });
  bridge.currentWindow.setAlwaysOnTop.mockImplementation(async () => undefined);
  bridge.dialog.open.mockImplementation(async () => null);
  bridge.dialog.ask.mockImplementation(async () => false);
}

// Delivers an event to the handlers the page registered.
export function emit(event: string, payload: unknown): void {
  for (const handler of bridge.handlers.get(event) ?? []) handler(payload);
}

// Answers commands by name; an answer that is a function gets the arguments.
export function answer(replies: Record<string, unknown>): void {
  bridge.invoke.mockImplementation(async (command: string, args?: Record<string, unknown>) => {
    if (!(command in replies)) throw `unexpected command ${command}`;
    const reply = replies[command];
    if (typeof reply === "function") return (reply as (a: unknown) => unknown)(args);
    return reply;
  });
}

export interface HeldCall {
  command: string;
  args: Record<string, unknown> | undefined;
  resolve(reply: unknown): void;
  reject(reason: unknown): void;
}

// Commands whose replies wait until the test gives them, in the order it chooses;
// the others answer from `replies` at once, as with answer().
export function holdReplies(held: string[], replies: Record<string, unknown> = {}) {
  const waiting: HeldCall[] = [];
  const holders = Object.fromEntries(
    held.map((command) => [
      command,
      (args: Record<string, unknown> | undefined) =>
        new Promise((resolve, reject) => waiting.push({ command, args, resolve, reject })),
    ]),
  );
  answer({ ...replies, ...holders });
  return {
    // How many calls of `command` wait for their reply.
    count(command: string): number {
      return waiting.filter((call) => call.command === command).length;
    },
    // The oldest waiting call of `command`, taken off the list.
    take(command: string): HeldCall {
      const index = waiting.findIndex((call) => call.command === command);
      if (index < 0) throw new Error(`no ${command} call is waiting`);
      return waiting.splice(index, 1)[0];
    },
  };
}

const documentPath = resolve(process.cwd(), "web/index.html");

// The body of the page's document, as the frame finds it at load.
export function loadDocument(): void {
  const html = readFileSync(documentPath, "utf8");
  const body = html.slice(html.indexOf("<body>") + 6, html.indexOf("</body>"));
  document.body.innerHTML = body;
}

export function defaultSettings(overrides: Partial<Settings> = {}): Settings {
  return {
    inputDevice: null,
    inputGain: 1.0,
    sound: "censor",
    volume: 0.8,
    beepLength: 1.0,
    customSound: null,
    model: "base",
    censor: "initial",
    beepCooldownMs: 700,
    showTranscript: true,
    alwaysOnTop: false,
    ...overrides,
  };
}

export function snapshot(overrides: Partial<SessionSnapshot> = {}): SessionSnapshot {
  return {
    name: "Standup",
    elapsedSecs: 12,
    total: 0,
    top: [],
    listening: true,
    device: "Mic One",
    level: 0,
    vsYesterday: 0,
    ...overrides,
  };
}

export interface FakeApp extends App {
  toasts: string[];
  // What the frame does once a download's end was toasted.
  downloadEnded: ReturnType<typeof vi.fn<() => Promise<void>>>;
  state: { settings: Settings; session: SessionSnapshot | null; readiness: Readiness };
}

export function fakeApp(
  init: {
    settings?: Settings;
    session?: SessionSnapshot | null;
    readiness?: Partial<Readiness>;
    // Makes the app's download poll (the page's own, `downloadWatch`, for the views
    // that use it); support cannot import it, as it imports the bridge this fakes.
    download?: (report: DownloadReport) => DownloadWatch;
  } = {},
): FakeApp {
  const state = {
    settings: init.settings ?? defaultSettings(),
    session: init.session ?? null,
    readiness: {
      modelInstalled: true,
      model: "base" as const,
      hasMicrophone: true,
      ...init.readiness,
    },
  };
  const toasts: string[] = [];
  const toast = vi.fn((text: string) => {
    toasts.push(text);
  });
  const downloadEnded = vi.fn(async () => undefined);
  return {
    toasts,
    downloadEnded,
    state,
    get settings() {
      return state.settings;
    },
    get session() {
      return state.session;
    },
    get readiness() {
      return state.readiness;
    },
    download: init.download?.({ toast, ended: downloadEnded }) ?? {
      follow: vi.fn(),
      show: vi.fn(() => () => undefined),
    },
    toast,
    go: vi.fn(),
    refresh: vi.fn(),
    reload: vi.fn(async () => undefined),
    applySettings: vi.fn((s: Settings) => {
      state.settings = s;
    }),
    setSession: vi.fn((s: SessionSnapshot | null) => {
      state.session = s;
    }),
    syncChrome: vi.fn(),
  };
}

const mounted: View[] = [];

// Unmounts every view a test mounted, so no timer outlives its test.
export function unmountAll(): void {
  for (const view of mounted.splice(0)) view.unmount?.();
}

// Mounts a view in a view area of its own, as the frame does, with the frame's
// guard against the follow-ups of one intent.
export function mount(view: View): HTMLElement {
  mounted.push(view);
  document.body.innerHTML = "";
  const area = document.createElement("main");
  area.className = "view view--scroll";
  dropFollowUps(area);
  document.body.append(area);
  area.append(view.el);
  view.mounted?.();
  return area;
}

// Lets every settled promise run its handlers.
export async function flush(): Promise<void> {
  if (vi.isFakeTimers()) {
    await vi.advanceTimersByTimeAsync(0);
    return;
  }
  for (let i = 0; i < 10; i++) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}

export function texts(root: ParentNode, selector: string): string[] {
  return [...root.querySelectorAll(selector)].map((node) => node.textContent ?? "");
}
