/**
 * The page's side of the shell bridge: the only way the page reaches the core and the shell.
 *
 * Commands: `invoke(cmd, args)` posts `{cmd, args}` to the shell's script-message handler
 * `window.webkit.messageHandlers.varnholt`. `args` is one JSON object (`{}` when there are none).
 * The handler's reply settles with the JSON text of an envelope (an object is taken too):
 *   `{"ok": value}`  — the command's result; `invoke` resolves with `value` (null for "nothing");
 *   `{"err": "text"}` — its failure; `invoke` rejects with that plain text, not an Error.
 * Service commands use the same channel under their keys, e.g. `plugin:dialog|open`.
 *
 * Events: the shell calls `window.__varnholt_event(name, payload)`, both arguments JSON values
 * (a string and any JSON value), handed over as arguments, never spliced into script text.
 * `listen(name, handler)` resolves with the function that releases the subscription.
 */

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __varnholt_event?: (name: string, payload: unknown) => void;
  }
}

export type Unlisten = () => void;
export type EventHandler<T> = (payload: T) => void;

const kHandlerName = "varnholt";

/** The text of a rejection: an error object's message, else the value as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

function openEnvelope(cmd: string, reply: unknown): unknown {
  let envelope: unknown = reply;
  if (typeof reply === "string") {
    try {
      envelope = JSON.parse(reply);
    } catch {
      envelope = null;
    }
  }
  if (envelope !== null && typeof envelope === "object") {
    if ("ok" in envelope) return envelope.ok;
    if ("err" in envelope) throw String(envelope.err);
  }
  throw `Invalid reply from the shell for command ${cmd}`;
}

/** Runs a command in the core or the shell; rejects with the plain failure text. */
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const handler = window.webkit?.messageHandlers?.[kHandlerName];
  if (!handler) throw "The shell bridge is not available";
  let reply: unknown;
  try {
    reply = await handler.postMessage({ cmd, args });
  } catch (error) {
    throw errorText(error);
  }
  return openEnvelope(cmd, reply) as T;
}

const subscriptions = new Map<string, Set<EventHandler<unknown>>>();

function deliver(name: string, payload: unknown): void {
  const handlers = subscriptions.get(name);
  if (!handlers) return;
  // A copy, so that handlers added or released while delivering do not change this delivery.
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`[varnholt] ${name} handler failed:`, error);
    }
  }
}

window.__varnholt_event = deliver;

/** Subscribes to a named event; the returned function releases it (calling it twice is harmless). */
export async function listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  // A wrapper of its own, so that subscribing one handler twice gives two separate releases.
  const entry: EventHandler<unknown> = (payload) => handler(payload as T);
  let handlers = subscriptions.get(name);
  if (!handlers) {
    handlers = new Set();
    subscriptions.set(name, handlers);
  }
  handlers.add(entry);
  return () => {
    const current = subscriptions.get(name);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) subscriptions.delete(name);
  };
}
