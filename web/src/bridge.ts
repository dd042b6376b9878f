// The page's link to its host. Two transports, chosen once at load: the
// window's WebKit message handler, or the development host's HTTP interface.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface OpenOptions {
  filters?: { name: string; extensions: string[] }[];
  multiple?: boolean;
  directory?: boolean;
}

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface EventMessage {
  event: string;
  payload: unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quibbet?: WebKitHandler } };
    __quibbetEvents?: (batch: EventMessage[]) => void;
  }
}

export const DRAG_REGION_ATTRIBUTE = "data-quibbet-drag-region";

interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  plugin(name: string, args: Record<string, unknown>): Promise<unknown>;
  subscribe(event: string): Promise<void>;
  unsubscribe(event: string): Promise<void>;
  open(options: OpenOptions): Promise<string | null>;
  ask(text: string): Promise<boolean>;
}

const handlers = new Map<string, Set<EventHandler>>();

function deliver(event: string, payload: unknown): void {
  const set = handlers.get(event);
  if (!set) return;
  for (const handler of [...set]) handler(payload);
}

// A rejection from either transport becomes the plain text of the failure.
function plainText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function windowTransport(handler: WebKitHandler): Transport {
  const post = (message: Record<string, unknown>) =>
    handler.postMessage(message).catch((reason: unknown) => Promise.reject(plainText(reason)));
  const plugin = (name: string, args: Record<string, unknown>) =>
    post({ op: "plugin", name, args });
  return {
    invoke: (command, args) => post({ op: "invoke", command, args }),
    plugin,
    subscribe: async (event) => {
      await plugin("event|listen", { event });
    },
    unsubscribe: async (event) => {
      await plugin("event|unlisten", { event });
    },
    open: async (options) => {
      const path = await plugin("dialog|open", {
        options: {
          filters: options.filters ?? [],
          multiple: options.multiple ?? false,
          directory: options.directory ?? false,
        },
      });
      return typeof path === "string" ? path : null;
    },
    ask: async (text) => (await plugin("dialog|ask", { text })) === true,
  };
}

function tokenFromFragment(hash: string): string {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  return params.get("token") ?? "";
}

function statusText(status: number): string {
  if (status === 403) return "The development host refused the page's token.";
  if (status === 404) return "The development host does not know that command.";
  return `The development host answered with status ${status}.`;
}

function devhostTransport(): Transport {
  const token = tokenFromFragment(window.location.hash);
  let source: EventSource | null = null;
  const subscribed = new Set<string>();
  const onMessage = (message: MessageEvent) => {
    let payload: unknown = null;
    try {
      payload = JSON.parse(String(message.data));
    } catch {
      payload = null;
    }
    deliver(message.type, payload);
  };
  return {
    invoke: async (command, args) => {
      let response: Response;
      try {
        response = await fetch(`/invoke/${command}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Quibbet-Token": token },
          body: JSON.stringify(args),
        });
      } catch (reason) {
        throw plainText(reason);
      }
      if (response.status === 200) return (await response.json()) as unknown;
      if (response.status === 400) {
        const text: unknown = await response.json().catch(() => null);
        throw typeof text === "string" ? text : statusText(400);
      }
      throw statusText(response.status);
    },
    plugin: async () => null,
    subscribe: async (event) => {
      if (!source) source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
      if (subscribed.has(event)) return;
      subscribed.add(event);
      source.addEventListener(event, onMessage as EventListener);
    },
    unsubscribe: async (event) => {
      if (!source || !subscribed.delete(event)) return;
      source.removeEventListener(event, onMessage as EventListener);
    },
    open: async () => {
      const answer = window.prompt("Path of a WAV or MP3 file");
      return answer ? answer : null;
    },
    ask: async (text) => window.confirm(text),
  };
}

function chooseTransport(): Transport {
  const handler = window.webkit?.messageHandlers?.quibbet;
  return handler ? windowTransport(handler) : devhostTransport();
}

const transport = chooseTransport();

window.__quibbetEvents = (batch: EventMessage[]) => {
  for (const message of batch) deliver(message.event, message.payload);
};

// Rejects with the command's plain error text.
export function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return transport.invoke(command, args);
}

export async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(handler);
  await transport.subscribe(event);
  return () => {
    const current = handlers.get(event);
    if (!current) return;
    current.delete(handler);
    if (current.size === 0) {
      handlers.delete(event);
      void transport.unsubscribe(event);
    }
  };
}

// The current window's operations.
export const currentWindow = {
  minimize: () => transport.plugin("window|minimize", {}).then(() => undefined),
  toggleMaximize: () => transport.plugin("window|toggle_maximize", {}).then(() => undefined),
  close: () => transport.plugin("window|close", {}).then(() => undefined),
  setAlwaysOnTop: (value: boolean) =>
    transport.plugin("window|set_always_on_top", { value }).then(() => undefined),
};

export const dialog = {
  open: (options: OpenOptions) => transport.open(options),
  ask: (text: string) => transport.ask(text),
};

// A left-button press directly on the drag region moves the window; a double
// press there toggles maximise.
document.addEventListener("mousedown", (event: MouseEvent) => {
  if (event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return;
  const name = event.detail === 2 ? "window|internal_toggle_maximize" : "window|start_dragging";
  void transport.plugin(name, {}).catch(() => undefined);
});
