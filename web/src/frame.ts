// The frame around the views: title bar, navigation, device line, toasts,
// event delivery and start-up.
import { sayIn } from "./announce";
import { api, events } from "./api";
import { currentWindow, listen, type Unlisten } from "./bridge";
import { downloadWatch } from "./download";
import { clearChildren, dropFollowUps, element, focusWhenDrawn, keepFocus } from "./helpers";
import type { SessionSnapshot, Settings, Readiness, SlipPayload, TranscriptPayload } from "./types";
import type { App, RouteId, View, ViewFactory } from "./view";
import { historyView } from "./views/history";
import { liveView } from "./views/live";
import { settingsView } from "./views/settings";
import { wordsView } from "./views/words";

interface Route {
  id: RouteId;
  theme: "light" | "dark";
  factory: ViewFactory;
}

export const routes: Route[] = [
  { id: "live", theme: "light", factory: liveView },
  { id: "history", theme: "dark", factory: historyView },
  { id: "words", theme: "dark", factory: wordsView },
  { id: "settings", theme: "dark", factory: settingsView },
];

export const routeTitles: Record<RouteId, string> = {
  live: "Live session",
  history: "History",
  words: "Word list",
  settings: "Settings",
};

export const TOAST_MS = 6000;
// How long a toast stands empty in the page before its text comes: a screen reader
// announces a status region's text when it changes, not when the region arrives with it.
export const TOAST_ANNOUNCE_MS = 100;

let route: RouteId = "live";
let settings: Settings | null = null;
let session: SessionSnapshot | null = null;
let readiness: Readiness | null = null;
let view: View | null = null;
let toastTimer: ReturnType<typeof setTimeout> | null = null;
let toastTextTimer: ReturnType<typeof setTimeout> | null = null;

function byId(id: string): HTMLElement {
  const node = document.getElementById(id);
  if (!node) throw new Error(`missing #${id}`);
  return node;
}

export function toast(text: string): void {
  document.querySelector(".toast")?.remove();
  if (toastTimer !== null) clearTimeout(toastTimer);
  if (toastTextTimer !== null) clearTimeout(toastTextTimer);
  // Unseen until its text comes; its entrance then runs as it would have.
  const note = element("div", {
    class: "toast",
    role: "status",
    style: "animation:none;opacity:0",
  });
  document.body.append(note);
  toastTextTimer = setTimeout(() => {
    toastTextTimer = null;
    note.removeAttribute("style");
    sayIn(note, text);
    toastTimer = setTimeout(() => note.remove(), TOAST_MS);
  }, TOAST_ANNOUNCE_MS);
}

// Says `text` to a screen reader, politely, without showing it.
function announce(text: string): void {
  const region = document.getElementById("announcer");
  if (region) sayIn(region, text);
}

function syncChrome(): void {
  // Texts are replaced only when they change: the live view syncs on every poll.
  const device = byId("device");
  const name = session?.device || settings?.inputDevice || "System default";
  if (device.textContent !== name) device.textContent = name;
  for (const button of byId("nav").querySelectorAll<HTMLElement>(".nav__item")) {
    const badge = button.querySelector(".nav__count");
    if (button.dataset.route === "live" && session && session.listening) {
      const count =
        badge ?? button.appendChild(element("span", { class: "nav__count", text: session.total }));
      if (count.textContent !== String(session.total)) count.textContent = String(session.total);
      // The route's name is "Live session" alone until there is a slip to count.
      const silent = session.total === 0 ? "true" : null;
      if (count.getAttribute("aria-hidden") !== silent) {
        if (silent) count.setAttribute("aria-hidden", silent);
        else count.removeAttribute("aria-hidden");
      }
    } else {
      badge?.remove();
    }
  }
}

function renderNav(): void {
  const nav = byId("nav");
  keepFocus(nav, () => {
    clearChildren(nav);
    for (const { id } of routes) {
      const button = element(
        "button",
        {
          class: "nav__item",
          type: "button",
          "data-route": id,
          "data-focus": `route:${id}`,
          "aria-current": id === route ? "page" : null,
        },
        routeTitles[id],
      );
      button.addEventListener("click", () => app.go(id));
      nav.append(button);
    }
  });
}

function renderRoute(): void {
  // A hand-over of the focus belongs to the view it was meant for.
  focusWhenDrawn(null);
  view?.unmount?.();
  const current = routes.find((r) => r.id === route) ?? routes[0];
  byId("app").setAttribute("data-theme", current.theme);
  byId("title").textContent = routeTitles[current.id];
  renderNav();
  view = current.factory(app);
  const area = byId("view");
  area.className = current.id === "live" ? "view" : "view view--scroll";
  clearChildren(area);
  area.append(view.el);
  syncChrome();
  view.mounted?.();
}

async function fetchHeld(): Promise<void> {
  const [nextSettings, nextReadiness] = await Promise.all([api.getSettings(), api.readiness()]);
  settings = nextSettings;
  readiness = nextReadiness;
}

// A save of the settings or a finished download changes the held settings and
// readiness. Only a Settings view is built anew from them: the user may have
// left Settings while the save or the download ran, and any other view keeps
// what it shows (the live view its transcript and slip card) and follows the
// readiness itself.
async function reloadHeld(): Promise<void> {
  await fetchHeld();
  if (route === "settings") {
    renderRoute();
    return;
  }
  syncChrome();
  view?.onReadiness?.();
}

const download = downloadWatch({ toast, ended: reloadHeld });

export const app: App = {
  get settings() {
    return settings as Settings;
  },
  get session() {
    return session;
  },
  get readiness() {
    return readiness as Readiness;
  },
  download,
  toast,
  go(id) {
    if (id === route) return;
    route = id;
    renderRoute();
  },
  refresh() {
    renderRoute();
  },
  reload: reloadHeld,
  applySettings(next) {
    settings = next;
    syncChrome();
  },
  setSession(snapshot) {
    session = snapshot;
    syncChrome();
  },
  syncChrome,
};

function showWontStart(reason: unknown): void {
  byId("view").append(
    element(
      "div",
      { class: "gate" },
      element("h2", { text: "Won't start" }),
      element("p", { text: String(reason) }),
    ),
  );
}

async function listenToEvents(registered: Unlisten[]): Promise<void> {
  registered.push(
    await listen(events.transcript, (payload) => {
      view?.onTranscript?.(payload as TranscriptPayload);
    }),
  );
  registered.push(
    await listen(events.slip, (payload) => {
      const slip = payload as SlipPayload;
      if (session) session = { ...session, total: slip.total, top: slip.top };
      syncChrome();
      announce(`${slip.censored}: ${slip.total} this session`);
      view?.onSlip?.(slip);
    }),
  );
  registered.push(
    await listen(events.error, (payload) => {
      toast(String(payload));
    }),
  );
  // The backend can end a session on its own while any route is shown: the
  // badge goes with it here, not only when the live view hears of it.
  registered.push(
    await listen(events.stopped, () => {
      session = null;
      syncChrome();
      view?.onStopped?.();
    }),
  );
}

export async function boot(): Promise<void> {
  // Every view's controls act once per intent; the title bar, outside the view
  // area, keeps its double click that toggles maximise.
  dropFollowUps(byId("view"));
  // Present from the start: a region is heard when its text changes.
  document.body.append(
    element("div", { id: "announcer", class: "sr-only", role: "status", "aria-live": "polite" }),
  );
  byId("win-min").addEventListener("click", () => void currentWindow.minimize());
  byId("win-max").addEventListener("click", () => void currentWindow.toggleMaximize());
  byId("win-close").addEventListener("click", () => void currentWindow.close());

  const registered: Unlisten[] = [];
  try {
    const [s, r, snap] = await Promise.all([
      api.getSettings(),
      api.readiness(),
      api.sessionSnapshot(),
    ]);
    settings = s;
    readiness = r;
    session = snap;
    if (settings.alwaysOnTop) await currentWindow.setAlwaysOnTop(true);
    await listenToEvents(registered);
  } catch (reason) {
    // A page that cannot start keeps no listener: nothing else of it works.
    for (const unlisten of registered) unlisten();
    showWontStart(reason);
    return;
  }

  renderRoute();
}
