/**
 * The set-up screen: three steps, "Storage", "Security" and "Profile", then `setup_bucket`.
 * Everything lives in memory only; each visit starts empty on the first step. Every action is a
 * button: there is no form, so Enter in a field does nothing. The screen holds the values, so
 * that they survive moving between the steps; each step draws its own card.
 */
import { useEffect, useRef, useState } from "react";
import { kProductName } from "../../lib/app-info";
import { clock } from "../../lib/clock";
import { api, errorText } from "../../lib/core-api";
import { checkPassphraseBreached } from "../../lib/hibp";
import { findProvider, providerFromEndpoint, type ProviderId } from "../../lib/providers";
import { friendlyTestError, kEmptyStorage, sameStorage, storageParams, type StorageValues } from "../../lib/setup-helpers";
import { ProfileStep } from "./ProfileStep";
import { SecurityStep, type BreachCount } from "./SecurityStep";
import { StepIndicator, STEPS, type Step } from "./StepIndicator";
import { StorageStep } from "./StorageStep";

export interface BucketSetupProps {
  onConnected: () => void;
}

/**
 * How long "Continue" waits for a breach answer still on its way before it goes on: the answer
 * is advice, and the range service may be slow or unreachable.
 */
const kBreachWaitMs = 3000;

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
  const [awaitingBreach, setAwaitingBreach] = useState(false);

  // What handlers compare answers with: the values on screen at the moment an answer arrives.
  const storageNow = useRef(storage);
  const providerNow = useRef(provider);
  const passphraseNow = useRef(passphrase);
  // The last passphrase asked about and its answer: an unchanged passphrase is not asked again.
  const breachAsked = useRef<{ text: string; answer: Promise<number | null> } | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const highlight = (id: ProviderId) => {
    providerNow.current = id;
    setProvider(id);
  };

  /** Takes new storage values; only a real change resets the test and clears the error. */
  const changeStorage = (patch: Partial<StorageValues>) => {
    const before = storageNow.current;
    const next = { ...before, ...patch };
    if (sameStorage(before, next)) return;
    storageNow.current = next;
    setStorage(next);
    setConnectionTested(false);
    setError(null);
    if (next.endpoint !== before.endpoint && next.endpoint !== "" && providerNow.current === null) {
      highlight(providerFromEndpoint(next.endpoint));
    }
  };

  const pickProvider = (id: ProviderId) => {
    const entry = findProvider(id);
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
      setError(errorText(e));
    }
  };

  const testConnection = async () => {
    const tested = storageNow.current;
    setError(null);
    setTestingConnection(true);
    try {
      await api.testConnection(storageParams(tested));
      // An answer for values edited meanwhile says nothing about the ones on screen.
      if (sameStorage(tested, storageNow.current)) setConnectionTested(true);
    } catch (e) {
      if (sameStorage(tested, storageNow.current)) {
        setConnectionTested(false);
        setError(friendlyTestError(errorText(e), tested));
      }
    } finally {
      setTestingConnection(false);
    }
  };

  const changePassphrase = (text: string) => {
    passphraseNow.current = text;
    setPassphrase(text);
    setBreachCount("pending");
  };

  /**
   * Asks about the passphrase the user goes on with, when "Continue" is pressed, and about no
   * other: every request tells the range service a prefix of the hash of what was asked, and one
   * per pause, per leaving the field or per look at it in clear rebuilds a typed passphrase word
   * by word.
   */
  const checkBreach = (): Promise<number | null> | null => {
    const text = passphraseNow.current;
    if (text === "") return null;
    let asked = breachAsked.current;
    if (asked?.text !== text) {
      asked = { text, answer: checkPassphraseBreached(text) };
      breachAsked.current = asked;
    }
    const { answer } = asked;
    void answer.then((count) => {
      // Only an answer about the passphrase now in the field stands for it.
      if (mounted.current && passphraseNow.current === text) setBreachCount(count);
    });
    return answer;
  };

  /**
   * "Continue" from the security step. A breach notice that was not on screen when it was
   * pressed holds the step once, so that it is read; pressing again goes on with that passphrase.
   */
  const continueFromSecurity = async () => {
    const noticeShown = typeof breachCount === "number" && breachCount > 0;
    const answer = checkBreach();
    if (answer && !noticeShown) {
      const text = passphraseNow.current;
      setAwaitingBreach(true);
      let timer: number | undefined;
      const late = new Promise<"late">((resolve) => (timer = clock.setTimeout(() => resolve("late"), kBreachWaitMs)));
      const count = await Promise.race([answer, late]);
      clock.clearTimeout(timer);
      if (!mounted.current) return;
      setAwaitingBreach(false);
      if (passphraseNow.current !== text) return;
      if (typeof count === "number" && count > 0) return;
    }
    move(1);
  };

  const connect = async () => {
    setError(null);
    setLoading(true);
    try {
      await api.setupBucket({
        ...storageParams(storage),
        passphrase,
        display_name: displayName,
        default_lock_type: "timed",
        default_ttl_hours: 2,
        ...(workspaceDir ? { workspace_dir: workspaceDir } : {}),
      });
      onConnected();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  };

  const move = (by: 1 | -1) => {
    setError(null);
    setStep(STEPS[STEPS.indexOf(step) + by]);
  };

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

        {step === "storage" && (
          <StorageStep
            provider={provider}
            storage={storage}
            inviteCode={inviteCode}
            showSecretKey={showSecretKey}
            connectionTested={connectionTested}
            testingConnection={testingConnection}
            error={error}
            onPickProvider={pickProvider}
            onChangeStorage={changeStorage}
            onInviteCode={setInviteCode}
            onApplyInvite={() => void applyInvite()}
            onToggleSecretKey={() => setShowSecretKey((shown) => !shown)}
            onTestConnection={() => void testConnection()}
            onContinue={() => move(1)}
          />
        )}
        {step === "security" && (
          <SecurityStep
            passphrase={passphrase}
            showPassphrase={showPassphrase}
            breachCount={breachCount}
            awaitingBreach={awaitingBreach}
            error={error}
            onPassphrase={changePassphrase}
            onTogglePassphrase={() => setShowPassphrase((shown) => !shown)}
            onBack={() => move(-1)}
            onContinue={() => void continueFromSecurity()}
          />
        )}
        {step === "profile" && (
          <ProfileStep
            displayName={displayName}
            workspaceDir={workspaceDir}
            loading={loading}
            error={error}
            onDisplayName={setDisplayName}
            onWorkspaceDir={setWorkspaceDir}
            onBack={() => move(-1)}
            onConnect={() => void connect()}
          />
        )}

        <p className="text-center text-xs text-muted-foreground">
          Your credentials are stored locally and never leave your machine.
        </p>
      </div>
    </main>
  );
}
