import { createHash } from "node:crypto";
import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, fail, installFakeCore, kWrongPassphrase, type Answer } from "../../test/fake-core";
import BucketSetup from ".";

const kEndpoint = "http://127.0.0.1:9000";
const k403 = "S3 operation failed: HTTP 403 — Access denied. Check that your access key and secret key are correct.";
const k404 = "S3 operation failed: HTTP 404 — Resource not found. The bucket or file may have been deleted.";
const kBucketAdvice = "Bucket not found. Double-check the bucket name and that you've created it on your provider.";
const kInvite = { endpoint: "https://fly.storage.tigris.dev", bucket: "team", access_key: "AK", secret_key: "SK", region: "auto" };
const kPassphrase = "Correct-Horse-42";

// Each test walks the whole screen through many renders: room for a busy machine.
vi.setConfig({ testTimeout: 30_000 });

afterEach(() => vi.unstubAllGlobals());

function show(answers: Record<string, Answer> = {}) {
  // A range service that lists nothing, unless the test brought its own.
  if (!vi.isMockFunction(globalThis.fetch)) vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 200 })));
  const core = installFakeCore({ test_connection: null, setup_bucket: null, ...answers });
  const onConnected = vi.fn();
  render(<BucketSetup onConnected={onConnected} />);
  return { core, onConnected };
}

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => {});
}

const field = (label: string) => screen.getByLabelText(label, { selector: "input" }) as HTMLInputElement;
const button = (name: string) => screen.queryByRole("button", { name }) as HTMLButtonElement | null;
const chip = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) });
const errorBox = () => screen.queryAllByRole("alert").map((a) => a.textContent);

// No pause between keys: a test types hundreds of them.
const newUser = () => userEvent.setup({ delay: null });

async function fillStorage(user = newUser(), values = { endpoint: kEndpoint, bucket: "team-files", access: "AKIA", secret: "s3cr3t" }) {
  const typed: [string, string][] = [
    ["Endpoint URL", values.endpoint],
    ["Bucket name", values.bucket],
    ["Access key", values.access],
    ["Secret key", values.secret],
  ];
  // Pasted: one change per field, as a paste makes it.
  for (const [label, text] of typed) {
    if (!text) continue;
    await user.click(field(label));
    await user.paste(text);
  }
}

async function toSecurity(user = newUser()) {
  await fillStorage(user);
  await user.click(button("Test Connection")!);
  await settle();
  await user.click(button("Continue")!);
}

/** "Continue" on the security step, which goes on once the breach answer is in. */
async function continueToProfile(user = newUser()) {
  await user.click(button("Continue")!);
  await screen.findByRole("heading", { level: 2, name: "Almost there" });
}

async function toProfile(user = newUser(), passphrase = kPassphrase) {
  await toSecurity(user);
  await user.type(field("Encryption passphrase"), passphrase);
  await continueToProfile(user);
}

type ButtonState = "enabled" | "disabled" | "absent";
function buttonStates(names: string[]): Record<string, ButtonState> {
  return Object.fromEntries(
    names.map((name) => {
      const b = button(name);
      return [name, !b ? "absent" : b.disabled ? "disabled" : "enabled"];
    }),
  );
}

describe("the set-up screen's steps and buttons", () => {
  it("enables each button exactly when its step allows it", async () => {
    const user = newUser();
    const test = deferred();
    const connect = deferred();
    show({ test_connection: test.answer, setup_bucket: connect.answer });
    const rows: [string, () => Promise<unknown>, Partial<Record<string, ButtonState>>][] = [
      ["empty storage step", async () => {}, { Apply: "disabled", "Test Connection": "disabled", Continue: "disabled", Back: "absent", Connect: "absent" }],
      ["an invite with the prefix", () => user.type(field("Have an invite code?"), " varn:x"), { Apply: "enabled" }],
      ["three storage values", () => fillStorage(user, { endpoint: kEndpoint, bucket: "b", access: "a", secret: " " }), { "Test Connection": "disabled" }],
      ["the fourth value", () => user.type(field("Secret key"), "s"), { "Test Connection": "enabled" }],
      ["an empty region", () => user.clear(field("Region")), { "Test Connection": "enabled" }],
      ["a bucket of spaces only", async () => { await user.clear(field("Bucket name")); await user.type(field("Bucket name"), "   "); }, { "Test Connection": "disabled" }],
      ["a real bucket", () => user.type(field("Bucket name"), "b"), { "Test Connection": "enabled" }],
      ["a test running", () => user.click(button("Test Connection")!), { "Test Connection": "absent", "Testing...": "disabled", Continue: "disabled" }],
      ["the test passed", () => act(async () => test.resolve(null)), { "Test Connection": "absent", "Testing...": "absent", Continue: "enabled" }],
      ["security step", () => user.click(button("Continue")!), { Back: "enabled", Continue: "disabled" }],
      ["seven characters", () => user.type(field("Encryption passphrase"), "aB3!aB3"), { Continue: "disabled" }],
      ["eight lower-case letters (weak)", async () => { await user.clear(field("Encryption passphrase")); await user.type(field("Encryption passphrase"), "abcdefgh"); }, { Continue: "disabled" }],
      ["a fair passphrase", () => user.type(field("Encryption passphrase"), "X1"), { Continue: "enabled" }],
      ["profile step", () => continueToProfile(user), { Back: "enabled", Connect: "disabled", Continue: "absent" }],
      ["a name of spaces", () => user.type(field("Your name"), "   "), { Connect: "disabled" }],
      ["a name", () => user.type(field("Your name"), "Al"), { Connect: "enabled" }],
      ["connecting", () => user.click(button("Connect")!), { Back: "disabled", Connect: "absent", "Connecting...": "disabled" }],
      ["a failed connect", () => act(async () => connect.reject(kWrongPassphrase)), { Back: "enabled", Connect: "enabled" }],
    ];
    for (const [state, action, expected] of rows) {
      await action();
      expect({ state, ...buttonStates(Object.keys(expected)) }).toEqual({ state, ...expected });
    }
  });

  it("shows each step's title and marks the steps done, active and pending", async () => {
    show();
    const states = () =>
      [...document.querySelectorAll("li[data-step]")].map((li) => `${li.getAttribute("data-step")}:${li.getAttribute("data-state")}`);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Connect your storage");
    expect(states()).toEqual(["storage:active", "security:pending", "profile:pending"]);
    await toProfile();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Almost there");
    expect(states()).toEqual(["storage:done", "security:done", "profile:active"]);
    expect(document.querySelector('[aria-current="step"]')?.textContent).toBe("Profile");
  });

  it("keeps every value and the passed test across Back and Continue", async () => {
    const user = newUser();
    show();
    await toProfile(user);
    await user.type(field("Your name"), "Alice");
    await user.click(button("Back")!);
    expect(field("Encryption passphrase").value).toBe(kPassphrase);
    await user.click(button("Back")!);
    expect(field("Bucket name").value).toBe("team-files");
    expect(button("Test Connection")).toBeNull();
    expect(button("Continue")!.disabled).toBe(false);
    expect(screen.getByText("Connected successfully")).toBeTruthy();
    await user.click(button("Continue")!);
    await continueToProfile(user);
    expect(field("Your name").value).toBe("Alice");
  });

  it("submits nothing on Enter in any field", async () => {
    const user = newUser();
    const { core } = show();
    await fillStorage(user);
    for (const label of ["Have an invite code?", "Endpoint URL", "Bucket name", "Region", "Access key", "Secret key"]) {
      await user.type(field(label), "{Enter}");
    }
    expect(core.calls.map((c) => c.cmd)).toEqual([]);
  });

  it("turns correction, capitals and spell checking off in every field", async () => {
    show();
    const check = () => {
      for (const input of document.querySelectorAll("input")) {
        expect([input.getAttribute("autocorrect"), input.getAttribute("autocapitalize"), input.getAttribute("spellcheck")]).toEqual(["off", "off", "false"]);
      }
    };
    check();
    await toSecurity();
    check();
    await newUser().type(field("Encryption passphrase"), kPassphrase);
    await continueToProfile();
    check();
    expect(document.querySelectorAll("input")).toHaveLength(2);
  });

  it("masks the secret key and the passphrase until their eye buttons are pressed", async () => {
    const user = newUser();
    show();
    const eye = (what: string) => {
      const b = screen.getByRole("button", { name: new RegExp(`^(Show|Hide) ${what}$`) });
      return [b.getAttribute("aria-label"), b.getAttribute("aria-pressed")];
    };
    const flip = (what: string) => user.click(screen.getByRole("button", { name: new RegExp(`^(Show|Hide) ${what}$`) }));
    for (const [label, what, before] of [
      ["Secret key", "secret key", async () => {}],
      ["Encryption passphrase", "passphrase", () => toSecurity(user)],
    ] as const) {
      await before();
      expect([field(label).type, ...eye(what)]).toEqual(["password", `Show ${what}`, "false"]);
      await flip(what);
      expect([field(label).type, ...eye(what)]).toEqual(["text", `Hide ${what}`, "true"]);
      await flip(what);
      expect([field(label).type, ...eye(what)]).toEqual(["password", `Show ${what}`, "false"]);
    }
  });
});

describe("the storage step", () => {
  it("seeds endpoint and region from a picked provider and highlights its chip", async () => {
    const user = newUser();
    show();
    await user.click(chip("Tigris"));
    expect([field("Endpoint URL").value, field("Region").value]).toEqual(["https://fly.storage.tigris.dev", "auto"]);
    expect(chip("Tigris").getAttribute("aria-pressed")).toBe("true");
    await user.click(chip("Backblaze B2"));
    expect([field("Endpoint URL").value, field("Region").value]).toEqual(["https://s3.us-east-005.backblazeb2.com", "us-east-005"]);
    await user.click(chip("Self-hosted MinIO"));
    expect([field("Endpoint URL").value, field("Region").value]).toEqual(["http://localhost:9000", "us-east-1"]);
    await user.click(chip("Amazon S3"));
    expect(field("Region").value).toBe("us-east-1");
    expect(screen.getByText(/Tip: create a dedicated IAM user/).textContent).toBe(
      "Tip: create a dedicated IAM user for Varnholt with only s3:* on this bucket. Don’t use your root account access key.",
    );
    expect(screen.getByText("s3:*").tagName).toBe("CODE");
    // "Other" keeps the endpoint and sets the region.
    await user.click(chip("Other S3-compatible"));
    expect([field("Endpoint URL").value, field("Region").value]).toEqual(["https://s3.us-east-1.amazonaws.com", "auto"]);
    expect(screen.queryByText(/Tip: create/)).toBeNull();
    expect(screen.getAllByRole("button", { pressed: true }).map((b) => b.textContent)).toEqual(["Other S3-compatible"]);
  });

  it("shows each chip's note and sign-up link; Sign up opens the page without picking", async () => {
    const user = newUser();
    const { core } = show({ "plugin:shell|open": fail("no browser") });
    const notes = [...document.querySelectorAll("[data-provider]")].map((c) => [
      c.getAttribute("data-provider"),
      c.textContent,
    ]);
    expect(notes).toEqual([
      ["tigris", "TigrisRecommended5 GB free, no credit cardSign up"],
      ["b2", "Backblaze B210 GB freeSign up"],
      ["aws", "Amazon S35 GB free for 12 monthsSign up"],
      ["minio", "Self-hosted MinIOOpen sourceSign up"],
      ["custom", "Other S3-compatible"],
    ]);
    expect(field("Endpoint URL").placeholder).toBe("https://fly.storage.tigris.dev");
    await user.click(screen.getByRole("link", { name: "Sign up for Backblaze B2" }));
    await settle();
    expect(core.argsOf("plugin:shell|open")).toEqual([{ path: "https://www.backblaze.com/sign-up/cloud-storage" }]);
    expect(screen.queryAllByRole("button", { pressed: true })).toEqual([]);
    expect(field("Endpoint URL").value).toBe("");
  });

  it("highlights the chip of a typed endpoint once; later typing and emptying keep it", async () => {
    const user = newUser();
    show();
    await user.type(field("Endpoint URL"), "https://fly.storage.tigris.dev");
    expect(chip("Other S3-compatible").getAttribute("aria-pressed")).toBe("true");
    await user.clear(field("Endpoint URL"));
    expect(chip("Other S3-compatible").getAttribute("aria-pressed")).toBe("true");
  });

  it.each([
    ["HTTPS://S3.EU-WEST-1.AMAZONAWS.COM", "Amazon S3"],
    ["https://tigris.amazonaws.com", "Tigris"],
    ["https://s3.us-west-004.backblazeb2.com", "Backblaze B2"],
    ["http://localhost:9000", "Other S3-compatible"],
  ])("a pasted endpoint %s highlights %s", async (endpoint, name) => {
    show();
    fireEvent.change(field("Endpoint URL"), { target: { value: endpoint } });
    expect(screen.getAllByRole("button", { pressed: true }).map((b) => b.textContent)).toEqual([
      name === "Tigris" ? "TigrisRecommended5 GB free, no credit card" : expect.stringContaining(name),
    ]);
  });

  it("sends the five values untrimmed and shows the advice or the core's text on failure", async () => {
    const user = newUser();
    const { core } = show({ test_connection: fail(k404) });
    await fillStorage(user, { endpoint: `${kEndpoint} `, bucket: "nope", access: "AK", secret: " SK" });
    await user.click(button("Test Connection")!);
    await settle();
    expect(core.argsOf("test_connection")).toEqual([
      { params: { endpoint: `${kEndpoint} `, bucket: "nope", access_key: "AK", secret_key: " SK", region: "auto" } },
    ]);
    expect(errorBox()).toEqual([kBucketAdvice]);
    core.answer("test_connection", fail(k403));
    await user.click(button("Test Connection")!);
    await settle();
    expect(errorBox()).toEqual([k403]);
    expect(button("Continue")!.disabled).toBe(true);
    // Any real change of a storage value clears the box.
    await user.type(field("Region"), "x");
    expect(errorBox()).toEqual([]);
  });

  it("resets a passed test on a real change only", async () => {
    const user = newUser();
    show();
    await user.click(chip("Tigris"));
    await fillStorage(user, { endpoint: "", bucket: "b", access: "a", secret: "s" });
    await user.click(button("Test Connection")!);
    await settle();
    expect(screen.getByText("Connected successfully")).toBeTruthy();
    // The same chip again puts the values the fields already hold: nothing changes.
    await user.click(chip("Tigris"));
    expect(screen.getByText("Connected successfully")).toBeTruthy();
    for (const label of ["Endpoint URL", "Bucket name", "Region", "Access key", "Secret key"]) {
      await user.type(field(label), "x");
      expect([label, !!screen.queryByText("Connected successfully"), !!button("Test Connection")]).toEqual([label, false, true]);
      await user.type(field(label), "{Backspace}");
      await user.click(button("Test Connection")!);
      await settle();
    }
    expect(screen.getByText("Connected successfully")).toBeTruthy();
  });

  it("drops a test answer that arrives after the values it tested were edited", async () => {
    const user = newUser();
    const answers = [deferred(), deferred(), deferred()];
    let next = 0;
    show({ test_connection: () => answers[next++].promise });
    await fillStorage(user);
    await user.click(button("Test Connection")!);
    await user.type(field("Bucket name"), "-2");
    await act(async () => answers[0].resolve(null));
    expect(screen.queryByText("Connected successfully")).toBeNull();
    expect(button("Continue")!.disabled).toBe(true);
    // A late failure says nothing about the values on screen either.
    await user.click(button("Test Connection")!);
    await user.type(field("Access key"), "X");
    await act(async () => answers[1].reject(k403));
    expect(errorBox()).toEqual([]);
    // An answer for the values still on screen stands.
    await user.click(button("Test Connection")!);
    await act(async () => answers[2].resolve(null));
    expect(screen.getByText("Connected successfully")).toBeTruthy();
  });
});

describe("applying an invite", () => {
  it("sends the trimmed code, fills the five values, empties the field and asks for a test", async () => {
    const user = newUser();
    const { core } = show({ parse_invite: kInvite });
    await user.type(field("Have an invite code?"), "  varn:eyJ2IjoxfQ  ");
    await user.click(button("Apply")!);
    await settle();
    expect(core.argsOf("parse_invite")).toEqual([{ code: "varn:eyJ2IjoxfQ" }]);
    expect(["Endpoint URL", "Bucket name", "Access key", "Secret key", "Region"].map((l) => field(l).value)).toEqual([
      kInvite.endpoint,
      "team",
      "AK",
      "SK",
      "auto",
    ]);
    expect(field("Have an invite code?").value).toBe("");
    expect(chip("Tigris").getAttribute("aria-pressed")).toBe("true");
    expect(button("Test Connection")!.disabled).toBe(false);
    expect(button("Continue")!.disabled).toBe(true);
  });

  it("keeps a passed test for equal values and resets it for any differing one", async () => {
    const user = newUser();
    const { core } = show({ parse_invite: kInvite });
    const apply = async () => {
      await user.type(field("Have an invite code?"), "varn:x");
      await user.click(button("Apply")!);
      await settle();
    };
    await apply();
    await user.click(button("Test Connection")!);
    await settle();
    await apply();
    expect(screen.getByText("Connected successfully")).toBeTruthy();
    core.answer("parse_invite", { ...kInvite, region: "eu-west-1" });
    await apply();
    expect(screen.queryByText("Connected successfully")).toBeNull();
  });

  it("shows the core's message unchanged and keeps every field", async () => {
    const user = newUser();
    const message = "Invalid invite code — corrupted data";
    show({ parse_invite: fail(message) });
    await user.type(field("Bucket name"), "mine");
    await user.type(field("Have an invite code?"), "varn:!!");
    await user.click(button("Apply")!);
    await settle();
    expect(errorBox()).toEqual([message]);
    expect([field("Bucket name").value, field("Have an invite code?").value]).toEqual(["mine", "varn:!!"]);
  });
});

describe("the security step's breach check", () => {
  // Hashed on the script thread, so that a service's answer waits on nothing but microtasks: an
  // answer that waited for the off-thread digest lost the race with the test on a loaded machine.
  const sha1Suffix = (text: string) => createHash("sha1").update(text).digest("hex").toUpperCase().slice(5);

  // What the web view's fetch answers; plain objects keep every step on the microtask queue.
  const reply = (status: number, body = "") => ({ ok: status >= 200 && status < 300, status, text: async () => body });

  /** A range service that lists the given passphrases with their counts. */
  function rangeService(listed: Record<string, number>) {
    const fetch = vi.fn(async (_url: string, _init?: RequestInit) => {
      const lines = Object.entries(listed).map(([p, n]) => `${sha1Suffix(p)}:${n}`);
      return reply(200, lines.join("\r\n"));
    });
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  // Under fake timers the page is driven with plain change events: user-event and Testing
  // Library wait on real timers between steps.
  async function onSecurity() {
    show();
    await toSecurity();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  }
  const setPassphrase = (text: string) => fireEvent.change(field("Encryption passphrase"), { target: { value: text } });
  const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
  const notice = () => screen.queryByText(/data breaches/)?.parentElement?.textContent ?? null;
  // The digest runs off the script thread: wait for the request, then for its answer to land.
  const answered = async (fetch: ReturnType<typeof vi.fn>, calls: number) => {
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(calls));
    await settle();
  };

  const prefixOf = async (text: string) => {
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-1", new TextEncoder().encode(text)));
    return [...digest].slice(0, 3).map((b) => b.toString(16).padStart(2, "0")).join("").toUpperCase().slice(0, 5);
  };
  const title = () => screen.getByRole("heading", { level: 2 }).textContent;
  const pressContinue = () => act(async () => button("Continue")!.click());

  it("asks nothing while typing, on leaving the field, the eye button, Back or a click elsewhere; Continue asks once, for the text it goes on with", async () => {
    const fetch = rangeService({ password1234: 12345 });
    await onSecurity();
    const passphrase = field("Encryption passphrase");
    const steps: [string, () => unknown][] = [
      ["pass", () => fireEvent.blur(passphrase)],
      ["password", () => fireEvent.click(button("Show passphrase")!)],
      ["password12", () => fireEvent.click(screen.getByText("How encryption works"))],
      ["password123", () => fireEvent.click(button("Hide passphrase")!)],
    ];
    for (const [typed, leave] of steps) {
      fireEvent.focus(passphrase);
      setPassphrase(typed);
      await wait(5000);
      fireEvent.blur(passphrase);
      leave();
      await settle();
    }
    fireEvent.click(button("Back")!);
    await settle();
    fireEvent.click(button("Continue")!);
    setPassphrase("password1234");
    await wait(5000);
    expect(fetch).not.toHaveBeenCalled();
    await pressContinue();
    await vi.waitFor(() => expect(notice()).not.toBeNull());
    expect(fetch.mock.calls.map((c) => c[0])).toEqual([`http://127.0.0.1:9/range/${await prefixOf("password1234")}`]);
    expect(notice()).toBe(
      "Found in known data breaches (12,345 times). Pick a different passphrase — this one isn’t secret anymore.",
    );
    expect(screen.getByText("Found in known data breaches").tagName).toBe("STRONG");
    // Held once: the notice on screen, pressing again goes on without asking again.
    expect(title()).toBe("Set up encryption");
    await pressContinue();
    await settle();
    expect([title(), fetch.mock.calls.length]).toEqual(["Almost there", 1]);
  });

  it("hides the notice at each change and asks again only for a changed text", async () => {
    const fetch = rangeService({ password1234: 7 });
    await onSecurity();
    setPassphrase("password1234");
    await pressContinue();
    await vi.waitFor(() => expect(notice()).not.toBeNull());
    setPassphrase("password12345");
    expect(notice()).toBeNull();
    // Back to the text asked about: its answer holds the step again without a request.
    setPassphrase("password1234");
    await pressContinue();
    await settle();
    expect([notice(), title(), fetch.mock.calls.length]).toEqual([expect.stringContaining("(7 times)"), "Set up encryption", 1]);
    setPassphrase("password12345");
    await pressContinue();
    await answered(fetch, 2);
    // The answer's own digest may still be running on a loaded machine: wait for the step, not a fixed number of turns.
    await vi.waitFor(() => expect(title()).toBe("Almost there"));
    expect(notice()).toBeNull();
  });

  it("goes on at once for a clean answer and after a while for none", async () => {
    rangeService({});
    await onSecurity();
    setPassphrase("password1234");
    await act(async () => button("Continue")!.click());
    await vi.waitFor(() => expect(title()).toBe("Almost there"));

    fireEvent.click(button("Back")!);
    const hung = vi.fn(() => new Promise<never>(() => {}));
    vi.stubGlobal("fetch", hung);
    setPassphrase("password12345");
    await act(async () => button("Continue")!.click());
    await vi.waitFor(() => expect(hung).toHaveBeenCalledTimes(1));
    expect([title(), button("Continue")!.disabled, button("Back")!.disabled]).toEqual(["Set up encryption", true, true]);
    await wait(3000);
    await settle();
    expect(title()).toBe("Almost there");
  });

  it("asks nothing and shows no meter for an empty passphrase", async () => {
    const fetch = rangeService({});
    await onSecurity();
    setPassphrase("a");
    setPassphrase("");
    fireEvent.blur(field("Encryption passphrase"));
    await wait(1000);
    expect(fetch).not.toHaveBeenCalled();
    expect(screen.queryByRole("meter")).toBeNull();
  });

  it("takes an answer only for the passphrase still in the field", async () => {
    const replies = [deferred<ReturnType<typeof reply>>(), deferred<ReturnType<typeof reply>>()];
    const fetch = vi.fn(() => replies[fetch.mock.calls.length - 1].promise);
    vi.stubGlobal("fetch", fetch);
    await onSecurity();
    setPassphrase("password1234");
    await pressContinue();
    await answered(fetch, 1);
    // Changed while Continue waits: it gives up waiting and stays.
    setPassphrase("password1234!");
    await wait(3000);
    await settle();
    expect(title()).toBe("Set up encryption");
    await pressContinue();
    await answered(fetch, 2);
    // The earlier text's answer arrives first and would list it.
    await act(async () => replies[0].resolve(reply(200, `${sha1Suffix("password1234")}:99`)));
    await settle();
    expect([notice(), title()]).toEqual([null, "Set up encryption"]);
    await act(async () => replies[1].resolve(reply(200, "")));
    await settle();
    expect(title()).toBe("Almost there");
  });

  it.each([429, 503])("shows nothing for status %i and goes on", async (status) => {
    const fetch = vi.fn(async () => reply(status, `${sha1Suffix("password1234")}:5`));
    vi.stubGlobal("fetch", fetch);
    await onSecurity();
    setPassphrase("password1234");
    await pressContinue();
    await answered(fetch, 1);
    await vi.waitFor(() => expect(title()).toBe("Almost there"));
    expect(notice()).toBeNull();
  });

  it("draws the meter's bars in the score's colour", async () => {
    rangeService({});
    await onSecurity();
    const bars = () => [...document.querySelectorAll("[data-bar]")].map((b) => b.className.match(/bg-\S+/)?.[0]);
    const meter = () => [screen.getByRole("meter").getAttribute("aria-valuetext"), ...bars()];
    setPassphrase("aB3!aB3");
    expect(meter()).toEqual(["Too short (min 8)", "bg-muted", "bg-muted", "bg-muted"]);
    setPassphrase("abcdefgh");
    expect(meter()).toEqual(["Weak — add length or variety", "bg-destructive", "bg-muted", "bg-muted"]);
    setPassphrase("aB3!aB3x");
    expect(meter()).toEqual(["Fair — meets minimum", "bg-accent", "bg-accent", "bg-muted"]);
    setPassphrase("aB3!aB3xxxxx");
    expect(meter()).toEqual(["Strong", "bg-green-600", "bg-green-600", "bg-green-600"]);
    expect(screen.getByText("Strong").className).toContain("text-muted-foreground");
  });
});

describe("the profile step and connecting", () => {
  it("sends the values as entered with the set-up defaults and no folder key when none was chosen", async () => {
    const user = newUser();
    const { core, onConnected } = show();
    await toProfile(user);
    expect(field("Workspace folder").placeholder).toBe("~/.varnholt");
    await user.type(field("Your name"), " Alice ");
    await user.click(button("Connect")!);
    await settle();
    expect(core.argsOf("setup_bucket")).toEqual([
      {
        params: {
          endpoint: kEndpoint,
          bucket: "team-files",
          access_key: "AKIA",
          secret_key: "s3cr3t",
          passphrase: kPassphrase,
          display_name: " Alice ",
          region: "auto",
          default_lock_type: "timed",
          default_ttl_hours: 2,
        },
      },
    ]);
    expect(onConnected).toHaveBeenCalledTimes(1);
  });

  it("takes a folder from the directory dialog; cancelling or a failing dialog keeps it", async () => {
    const user = newUser();
    const { core } = show({ "plugin:dialog|open": "/home/alice/work" });
    await toProfile(user);
    await user.click(button("Browse")!);
    await settle();
    expect(core.argsOf("plugin:dialog|open")).toEqual([
      { options: { directory: true, multiple: false, title: "Choose workspace folder" } },
    ]);
    expect(field("Workspace folder").value).toBe("/home/alice/work");
    expect(field("Workspace folder").readOnly).toBe(true);
    for (const answer of [null, fail("dialog broke")]) {
      core.answer("plugin:dialog|open", answer);
      await user.click(button("Browse")!);
      await settle();
      expect(field("Workspace folder").value).toBe("/home/alice/work");
    }
    const long_name = "N".repeat(200);
    await user.click(field("Your name"));
    await user.paste(long_name);
    await user.click(button("Connect")!);
    await settle();
    expect(core.argsOf("setup_bucket")[0]).toMatchObject({
      params: { workspace_dir: "/home/alice/work", display_name: long_name },
    });
  });

  it("shows a wrong passphrase on the profile step; going back to fix it connects", async () => {
    const user = newUser();
    const { core, onConnected } = show({ setup_bucket: fail(kWrongPassphrase) });
    await toProfile(user);
    await user.type(field("Your name"), "Bob");
    await user.click(button("Connect")!);
    await settle();
    expect(errorBox()).toEqual([kWrongPassphrase]);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Almost there");
    await user.click(button("Back")!);
    expect(errorBox()).toEqual([]);
    await user.type(field("Encryption passphrase"), "!");
    await continueToProfile(user);
    core.answer("setup_bucket", null);
    await user.click(button("Connect")!);
    await settle();
    expect(core.argsOf("setup_bucket").map((a) => (a.params as { passphrase: string }).passphrase)).toEqual([
      kPassphrase,
      `${kPassphrase}!`,
    ]);
    expect(onConnected).toHaveBeenCalledTimes(1);
  });

  it("keeps the passphrase out of the console, local storage and the breach request", async () => {
    const user = newUser();
    const lines: unknown[][] = [];
    for (const method of ["log", "info", "warn", "error", "debug"] as const) {
      vi.spyOn(console, method).mockImplementation((...args) => void lines.push(args));
    }
    const requests: { url: string; init?: RequestInit }[] = [];
    vi.stubGlobal("fetch", vi.fn(async (url: string, init?: RequestInit) => {
      requests.push({ url, init });
      return new Response("", { status: 503 });
    }));
    show({ setup_bucket: fail(kWrongPassphrase), "plugin:dialog|open": fail("no dialog") });
    await toProfile(user);
    await new Promise((resolve) => setTimeout(resolve, 700));
    await settle();
    await user.type(field("Your name"), "Bob");
    await user.click(button("Browse")!);
    await user.click(button("Connect")!);
    await settle();
    expect(requests).toHaveLength(1);
    expect(requests[0].url).toMatch(/\/range\/[0-9A-F]{5}$/);
    expect(requests[0].init?.headers).toEqual({ "Add-Padding": "true" });
    const seen = JSON.stringify([lines.map((l) => l.map(String)), { ...window.localStorage }, requests]);
    expect(seen).not.toContain(kPassphrase);
  });
});
