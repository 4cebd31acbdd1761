/**
 * A small fake core behind the shell boundary: it answers the page's commands through the same
 * script-message handler the shell installs, with the core's reply shapes and texts, and
 * delivers events the way the shell does. The page's own modules run unchanged above it.
 *
 *   const core = installFakeCore({ load_saved_config: saved, setup_bucket: fail(kWrongPassphrase) });
 *   core.argsOf("setup_bucket")   // the argument objects as sent, in order
 *   core.emit("tray_refresh", null)
 *
 * An answer is a value (the reply), or a function of the arguments returning the reply or a
 * promise of it; a thrown or rejected text is the core's failure message. A command without an
 * answer fails as the router does, with "Command {name} not found".
 */
import { errorText } from "../lib/bridge";

/** An answer that fails with the core's message. */
export function fail(message: string): (args: Record<string, unknown>) => never {
  return () => {
    throw message;
  };
}

export type Answer = unknown;
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export const kNotConnected = "Not connected — please connect to your workspace first";

/** What a core on a fresh machine answers: nothing saved, no consent chosen, no update, no workspace. */
export const kFreshCore: Record<string, Answer> = {
  check_modified_files: fail(kNotConnected),
  load_saved_config: null,
  get_current_config: null,
  get_telemetry: "",
  set_telemetry: null,
  "plugin:updater|check": null,
  "plugin:app|version": "1.1.3",
  "plugin:window|set_theme": null,
};

export const kWrongPassphrase = "Wrong passphrase — unable to decrypt workspace data.";

/** A reply the test settles by hand. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject, answer: () => promise };
}

export function installFakeCore(answers: Record<string, Answer> = {}) {
  const table: Record<string, Answer> = { ...kFreshCore, ...answers };
  const calls: Call[] = [];
  window.webkit = {
    messageHandlers: {
      varnholt: {
        async postMessage(message: unknown) {
          const { cmd, args } = message as Call;
          calls.push({ cmd, args });
          if (!(cmd in table)) return { err: `Command ${cmd} not found` };
          const answer = table[cmd];
          try {
            const value = typeof answer === "function" ? await answer(args) : answer;
            // A listing asked for with a tag comes whole, with no tag of its own: the page can
            // never hold "the same rows", and every refresh applies what the test answers.
            if (cmd === "list_files" && typeof args?.since === "string" && Array.isArray(value)) {
              return { ok: { tag: "", files: value } };
            }
            return { ok: value ?? null };
          } catch (error) {
            return { err: errorText(error) };
          }
        },
      },
    },
  };
  return {
    calls,
    argsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    answer: (cmd: string, answer: Answer) => {
      table[cmd] = answer;
    },
    emit: (name: string, payload: unknown) => window.__varnholt_event!(name, payload),
  };
}

export type FakeCore = ReturnType<typeof installFakeCore>;

export const kSavedConfig = {
  endpoint: "http://127.0.0.1:9000",
  bucket: "team-files",
  access_key: "AKIAEXAMPLE",
  secret_key: "secret-example",
  region: "us-east-1",
  display_name: "Alice",
  default_lock_type: "timed",
  default_ttl_hours: 8,
  workspace_dir: null,
};
