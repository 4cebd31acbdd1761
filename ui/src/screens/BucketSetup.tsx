/**
 * The set-up screen: three steps, "Storage", "Security" and "Profile", then `setup_bucket`.
 * Everything lives in memory only; each visit starts empty on the first step. Every action is a
 * button: there is no form, so Enter in a field does nothing.
 */
import {
  ArrowLeft,
  ArrowRight,
  CircleCheck,
  Database,
  ExternalLink,
  Eye,
  EyeOff,
  Folder,
  Shield,
  User,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { PassphraseStrength } from "../components/PassphraseStrength";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardDescription, CardFooter, CardHeader, CardTitle } from "../components/ui/card";
import { Input } from "../components/ui/input";
import { Label } from "../components/ui/label";
import { kProductName } from "../lib/app-info";
import { clock } from "../lib/clock";
import { cn } from "../lib/cn";
import { api, error_text } from "../lib/core-api";
import { check_passphrase_breached } from "../lib/hibp";
import { format_count } from "../lib/intl-time";
import { kMinimumScore, score_passphrase } from "../lib/passphrase";
import { find_provider, kRecommendedProvider, PROVIDERS, provider_from_endpoint, type ProviderId } from "../lib/providers";
import {
  friendly_test_error,
  invite_applicable,
  kEmptyStorage,
  same_storage,
  storage_complete,
  storage_params,
  type StorageValues,
} from "../lib/setup-helpers";
import { open_dialog, open_url } from "../lib/shell-dialogs";

export interface BucketSetupProps {
  onConnected: () => void;
}

export type Step = "storage" | "security" | "profile";
export const STEPS: readonly Step[] = ["storage", "security", "profile"];

/** Pending: no answer for the text in the field yet (or none asked); null: no answer. */
type BreachCount = "pending" | number | null;

const kBreachDelayMs = 600;

const kStepText: Record<Step, { label: string; icon: LucideIcon; title: string; description: string }> = {
  storage: {
    label: "Storage",
    icon: Database,
    title: "Connect your storage",
    description:
      "Varnholt stores encrypted files in your own S3-compatible bucket. You stay in control of your data.",
  },
  security: {
    label: "Security",
    icon: Shield,
    title: "Set up encryption",
    description:
      "All files are encrypted before they leave your machine. Share this passphrase with teammates so they can decrypt files.",
  },
  profile: {
    label: "Profile",
    icon: User,
    title: "Almost there",
    description: "Tell your team who you are, and choose where checked-out files are saved.",
  },
};

function StepIndicator({ step }: { step: Step }) {
  const current = STEPS.indexOf(step);
  return (
    <ol aria-label="Set-up steps" className="flex items-center justify-center gap-2">
      {STEPS.map((s, i) => {
        const { label, icon: Icon } = kStepText[s];
        const state = i < current ? "done" : i === current ? "active" : "pending";
        return (
          <li
            key={s}
            data-step={s}
            data-state={state}
            aria-current={state === "active" ? "step" : undefined}
            className="flex items-center gap-2"
          >
            {i > 0 && <span aria-hidden="true" className={cn("mr-1 h-px w-8", i < current ? "bg-primary" : "bg-border")} />}
            <span
              className={cn(
                "flex size-8 items-center justify-center rounded-full",
                state === "active" && "bg-primary text-primary-foreground",
                state === "done" && "bg-primary/15 text-primary",
                state === "pending" && "bg-muted text-muted-foreground",
              )}
            >
              <Icon className="size-4" aria-hidden="true" />
            </span>
            <span className={cn("hidden text-sm sm:inline", state === "active" ? "text-foreground" : "text-muted-foreground")}>
              {label}
            </span>
          </li>
        );
      })}
    </ol>
  );
}

interface FieldProps {
  label: string;
  hint?: ReactNode;
  /** The hint between the label and the field, where it says what the field is for. */
  hintFirst?: boolean;
  children: (ids: { id: string; hintId?: string }) => ReactNode;
}

/** A label over a field, then its hint, tied to the field for assistive technology. */
function Field({ label, hint, hintFirst = false, children }: FieldProps) {
  const id = useId();
  const hintId = hint ? `${id}-hint` : undefined;
  const hintText = hint && (
    <p id={hintId} className="text-xs text-muted-foreground">
      {hint}
    </p>
  );
  return (
    <div className="flex flex-col gap-2">
      <Label htmlFor={id}>{label}</Label>
      {hintFirst && hintText}
      {children({ id, hintId })}
      {!hintFirst && hintText}
    </div>
  );
}

interface SecretInputProps {
  id: string;
  value: string;
  onChange: (value: string) => void;
  shown: boolean;
  onToggle: () => void;
  /** What the eye button shows, for its accessible name: "secret key", "passphrase". */
  what: string;
  className?: string;
  describedBy?: string;
}

/** A field masked until its eye button is pressed; the button's pressed state says which. */
function SecretInput({ id, value, onChange, shown, onToggle, what, className, describedBy }: SecretInputProps) {
  const EyeIcon = shown ? EyeOff : Eye;
  return (
    <div className="relative">
      <Input
        id={id}
        type={shown ? "text" : "password"}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        aria-describedby={describedBy}
        className={cn("pr-10", className)}
      />
      <button
        type="button"
        aria-label={`Show ${what}`}
        aria-pressed={shown}
        aria-controls={id}
        onClick={onToggle}
        className="absolute inset-y-0 right-0 flex w-10 items-center justify-center rounded-r-md text-muted-foreground outline-none hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50"
      >
        <EyeIcon className="size-4" aria-hidden="true" />
      </button>
    </div>
  );
}

export default function BucketSetup({ onConnected }: BucketSetupProps) {
  const [step, setStep] = useState<Step>("storage");
  const [provider, setProvider] = useState<ProviderId | null>(null);
  const [storage, setStorage] = useState<StorageValues>(kEmptyStorage);
  const [showSecretKey, setShowSecretKey] = useState(false);
  const [passphrase, setPassphrase] = useState("");
  const [showPassphrase, setShowPassphrase] = useState(false);
  const [breachCount, setBreachCount] = useState<BreachCount>("pending");
  const [displayName, setDisplayName] = useState("");
  const [workspaceDir, setWorkspaceDir] = useState("");
  const [inviteCode, setInviteCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [connectionTested, setConnectionTested] = useState(false);
  const [testingConnection, setTestingConnection] = useState(false);

  // What handlers compare answers with: the values on screen at the moment an answer arrives.
  const storageNow = useRef(storage);
  const providerNow = useRef(provider);
  const passphraseNow = useRef(passphrase);
  const breachTimer = useRef<number | undefined>(undefined);

  useEffect(() => () => clock.clear_timeout(breachTimer.current), []);

  const highlight = (id: ProviderId) => {
    providerNow.current = id;
    setProvider(id);
  };

  /** Takes new storage values; only a real change resets the test and clears the error. */
  const changeStorage = (patch: Partial<StorageValues>) => {
    const before = storageNow.current;
    const next = { ...before, ...patch };
    if (same_storage(before, next)) return;
    storageNow.current = next;
    setStorage(next);
    setConnectionTested(false);
    setError(null);
    if (next.endpoint !== before.endpoint && next.endpoint !== "" && providerNow.current === null) {
      highlight(provider_from_endpoint(next.endpoint));
    }
  };

  const pickProvider = (id: ProviderId) => {
    const entry = find_provider(id);
    if (!entry) return;
    highlight(entry.id);
    const patch: Partial<StorageValues> = {};
    if (entry.endpoint) patch.endpoint = entry.endpoint;
    if (entry.region) patch.region = entry.region;
    changeStorage(patch);
  };

  const applyInvite = async () => {
    setError(null);
    try {
      const fields = await api.parseInvite(inviteCode.trim());
      changeStorage({
        endpoint: fields.endpoint,
        bucket: fields.bucket,
        accessKey: fields.access_key,
        secretKey: fields.secret_key,
        region: fields.region,
      });
      setInviteCode("");
    } catch (e) {
      setError(error_text(e));
    }
  };

  const testConnection = async () => {
    const tested = storageNow.current;
    setError(null);
    setTestingConnection(true);
    try {
      await api.testConnection(storage_params(tested));
      // An answer for values edited meanwhile says nothing about the ones on screen.
      if (same_storage(tested, storageNow.current)) setConnectionTested(true);
    } catch (e) {
      if (same_storage(tested, storageNow.current)) {
        setConnectionTested(false);
        setError(friendly_test_error(error_text(e)));
      }
    } finally {
      setTestingConnection(false);
    }
  };

  const changePassphrase = (text: string) => {
    passphraseNow.current = text;
    setPassphrase(text);
    setBreachCount("pending");
    clock.clear_timeout(breachTimer.current);
    breachTimer.current = undefined;
    if (text === "") return;
    breachTimer.current = clock.set_timeout(() => {
      breachTimer.current = undefined;
      check_passphrase_breached(text).then((answer) => {
        // Only an answer about the passphrase now in the field stands for it.
        if (passphraseNow.current === text) setBreachCount(answer);
      });
    }, kBreachDelayMs);
  };

  const browse = async () => {
    try {
      const chosen = await open_dialog({ directory: true, multiple: false, title: "Choose workspace folder" });
      if (typeof chosen === "string") setWorkspaceDir(chosen);
    } catch {
      // A failing dialog changes nothing, like a cancelled one.
    }
  };

  const connect = async () => {
    setError(null);
    setLoading(true);
    try {
      await api.setupBucket({
        ...storage_params(storage),
        passphrase,
        display_name: displayName,
        default_lock_type: "timed",
        default_ttl_hours: 2,
        ...(workspaceDir ? { workspace_dir: workspaceDir } : {}),
      });
      onConnected();
    } catch (e) {
      setError(error_text(e));
    } finally {
      setLoading(false);
    }
  };

  const move = (by: 1 | -1) => {
    setError(null);
    setStep(STEPS[STEPS.indexOf(step) + by]);
  };

  const { title, description } = kStepText[step];
  const strongEnough = score_passphrase(passphrase).score >= kMinimumScore;

  return (
    <main data-screen="setup" className="flex min-h-screen justify-center p-6">
      <div className="flex w-full max-w-lg flex-col gap-6 py-6">
        <div className="flex flex-col items-center gap-2 text-center">
          <div
            aria-hidden="true"
            className="flex size-12 items-center justify-center rounded-xl bg-primary text-xl font-bold text-primary-foreground"
          >
            {kProductName[0]}
          </div>
          <h1 className="text-2xl font-semibold">{kProductName}</h1>
          <p className="text-sm text-muted-foreground">Encrypted file collaboration for your team</p>
        </div>

        <StepIndicator step={step} />

        <Card>
          <CardHeader>
            <CardTitle>{title}</CardTitle>
            <CardDescription>{description}</CardDescription>
          </CardHeader>
          <CardContent className="flex flex-col gap-5">
            {step === "storage" && (
              <>
                <div className="flex flex-col gap-2">
                  <p id="provider-label" className="text-sm font-medium">
                    Pick your storage provider
                  </p>
                  <div role="group" aria-labelledby="provider-label" className="grid grid-cols-2 gap-2">
                    {PROVIDERS.map((p) => (
                      <div
                        key={p.id}
                        data-provider={p.id}
                        className={cn(
                          "relative flex flex-col rounded-lg border text-left transition-colors",
                          provider === p.id ? "border-primary bg-primary/5" : "border-border",
                        )}
                      >
                        <button
                          type="button"
                          aria-pressed={provider === p.id}
                          onClick={() => pickProvider(p.id)}
                          className="flex flex-col gap-0.5 rounded-lg px-3 pt-2.5 pb-2.5 text-left outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
                        >
                          <span className="flex items-center justify-between gap-2 text-sm font-medium">
                            {p.name}
                            {p.recommended && (
                              <span className="rounded bg-primary/10 px-1.5 py-0.5 text-[10px] font-semibold tracking-wide text-primary uppercase">
                                Recommended
                              </span>
                            )}
                          </span>
                          {p.free_tier && <span className="text-xs text-muted-foreground">{p.free_tier}</span>}
                        </button>
                        {p.signup_url && (
                          <a
                            href={p.signup_url}
                            onClick={(e) => {
                              e.preventDefault();
                              open_url(p.signup_url).catch(() => {});
                            }}
                            aria-label={`Sign up for ${p.name}`}
                            className="mx-3 mb-2 -mt-1 inline-flex w-fit items-center gap-1 text-xs text-primary underline-offset-2 hover:underline"
                          >
                            Sign up
                            <ExternalLink className="size-3" aria-hidden="true" />
                          </a>
                        )}
                      </div>
                    ))}
                  </div>
                </div>

                <div className="flex items-center gap-3 text-xs text-muted-foreground uppercase">
                  <span className="h-px flex-1 bg-border" />
                  or paste an invite
                  <span className="h-px flex-1 bg-border" />
                </div>

                <Field
                  label="Have an invite code?"
                  hint="Your teammate can share an invite code from their Varnholt app. Otherwise complete the fields below."
                >
                  {({ id, hintId }) => (
                    <div className="flex gap-2">
                      <Input
                        id={id}
                        value={inviteCode}
                        onChange={(e) => setInviteCode(e.target.value)}
                        placeholder="Paste varn:... invite code"
                        aria-describedby={hintId}
                        className="font-mono text-xs"
                      />
                      <Button variant="outline" size="sm" className="h-9" disabled={!invite_applicable(inviteCode)} onClick={applyInvite}>
                        Apply
                      </Button>
                    </div>
                  )}
                </Field>

                <Field label="Endpoint URL" hint="Your S3-compatible storage endpoint — Tigris, Backblaze B2, MinIO, AWS, etc.">
                  {({ id, hintId }) => (
                    <Input
                      id={id}
                      value={storage.endpoint}
                      onChange={(e) => changeStorage({ endpoint: e.target.value })}
                      placeholder={kRecommendedProvider.endpoint}
                      aria-describedby={hintId}
                    />
                  )}
                </Field>
                <Field label="Bucket name">
                  {({ id }) => (
                    <Input
                      id={id}
                      value={storage.bucket}
                      onChange={(e) => changeStorage({ bucket: e.target.value })}
                      placeholder="my-team-files"
                    />
                  )}
                </Field>
                <Field label="Region" hint={'Usually "auto" works. Check your storage provider if unsure.'}>
                  {({ id, hintId }) => (
                    <Input
                      id={id}
                      value={storage.region}
                      onChange={(e) => changeStorage({ region: e.target.value })}
                      aria-describedby={hintId}
                    />
                  )}
                </Field>
                <Field
                  label="Access key"
                  hint={
                    provider === "aws" ? (
                      <>
                        Tip: create a dedicated IAM user for Varnholt with only <code>s3:*</code> on this bucket. Don’t
                        use your root account access key.
                      </>
                    ) : undefined
                  }
                >
                  {({ id, hintId }) => (
                    <Input
                      id={id}
                      value={storage.accessKey}
                      onChange={(e) => changeStorage({ accessKey: e.target.value })}
                      aria-describedby={hintId}
                      className="font-mono"
                    />
                  )}
                </Field>
                <Field label="Secret key">
                  {({ id }) => (
                    <SecretInput
                      id={id}
                      value={storage.secretKey}
                      onChange={(secretKey) => changeStorage({ secretKey })}
                      shown={showSecretKey}
                      onToggle={() => setShowSecretKey((shown) => !shown)}
                      what="secret key"
                      className="font-mono"
                    />
                  )}
                </Field>

                {connectionTested && (
                  <div className="flex flex-col gap-2">
                    <div
                      role="status"
                      className="flex items-center gap-2 rounded-md border border-green-600/30 bg-green-600/10 px-3 py-2 text-sm text-green-800 dark:text-green-300"
                    >
                      <CircleCheck className="size-4" aria-hidden="true" />
                      Connected successfully
                    </div>
                    <p className="text-xs text-muted-foreground">
                      Quick check: in your provider’s console, confirm this bucket is <strong>not public-read</strong>.
                      Varnholt encrypts file contents, but a public bucket lets anyone enumerate object names — and
                      the provider you gave us may show the bucket name as a hint.
                    </p>
                  </div>
                )}
              </>
            )}

            {step === "security" && (
              <>
                <Field label="Encryption passphrase">
                  {({ id }) => (
                    <SecretInput
                      id={id}
                      value={passphrase}
                      onChange={changePassphrase}
                      shown={showPassphrase}
                      onToggle={() => setShowPassphrase((shown) => !shown)}
                      what="passphrase"
                    />
                  )}
                </Field>
                <PassphraseStrength passphrase={passphrase} />
                {typeof breachCount === "number" && breachCount > 0 && (
                  <div
                    role="alert"
                    className="rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm text-destructive dark:text-red-400"
                  >
                    <strong>Found in known data breaches</strong> ({format_count(breachCount)} times). Pick a
                    different passphrase — this one isn’t secret anymore.
                  </div>
                )}
                <div className="flex flex-col gap-2 rounded-md bg-muted p-3 text-xs text-muted-foreground">
                  <p className="font-medium text-foreground">How encryption works</p>
                  <ul className="list-disc space-y-1 pl-4">
                    <li>Your passphrase derives a 256-bit key using Argon2id</li>
                    <li>Every file is encrypted with XChaCha20-Poly1305 before upload</li>
                    <li>Varnholt never sees your files — only encrypted blobs reach the bucket</li>
                    <li>All teammates use the same passphrase to decrypt</li>
                  </ul>
                  <p className="text-destructive dark:text-red-400">If you lose this passphrase, your files cannot be recovered.</p>
                </div>
              </>
            )}

            {step === "profile" && (
              <>
                <Field label="Your name" hint="Shown to teammates when you check out a file for editing.">
                  {({ id, hintId }) => (
                    <Input
                      id={id}
                      value={displayName}
                      onChange={(e) => setDisplayName(e.target.value)}
                      placeholder="Alex Morgan"
                      aria-describedby={hintId}
                    />
                  )}
                </Field>
                <Field
                  label="Workspace folder"
                  hintFirst
                  hint="Files you check out will be saved here for editing. Defaults to ~/.varnholt"
                >
                  {({ id, hintId }) => (
                    <div className="flex gap-2">
                      <Input id={id} value={workspaceDir} readOnly placeholder="~/.varnholt" aria-describedby={hintId} />
                      <Button variant="outline" onClick={browse}>
                        <Folder aria-hidden="true" />
                        Browse
                      </Button>
                    </div>
                  )}
                </Field>
              </>
            )}

            {error !== null && (
              <div
                role="alert"
                className="rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm break-words text-destructive dark:text-red-400"
              >
                {error}
              </div>
            )}
          </CardContent>
          <CardFooter className="justify-between gap-2">
            <div>
              {step !== "storage" && (
                <Button variant="outline" disabled={loading} onClick={() => move(-1)}>
                  <ArrowLeft aria-hidden="true" />
                  Back
                </Button>
              )}
            </div>
            <div className="flex gap-2">
              {step === "storage" && (
                <>
                  {!connectionTested && (
                    <Button
                      variant="outline"
                      disabled={!storage_complete(storage) || testingConnection}
                      onClick={testConnection}
                    >
                      {testingConnection ? "Testing..." : "Test Connection"}
                    </Button>
                  )}
                  <Button disabled={!connectionTested} onClick={() => move(1)}>
                    Continue
                    <ArrowRight aria-hidden="true" />
                  </Button>
                </>
              )}
              {step === "security" && (
                <Button disabled={!strongEnough} onClick={() => move(1)}>
                  Continue
                  <ArrowRight aria-hidden="true" />
                </Button>
              )}
              {step === "profile" && (
                <Button disabled={displayName.trim() === "" || loading} onClick={connect}>
                  {loading ? (
                    "Connecting..."
                  ) : (
                    <>
                      Connect
                      <ArrowRight aria-hidden="true" />
                    </>
                  )}
                </Button>
              )}
            </div>
          </CardFooter>
        </Card>

        <p className="text-center text-xs text-muted-foreground">
          Your credentials are stored locally and never leave your machine.
        </p>
      </div>
    </main>
  );
}
