/** The "Security" step: the passphrase with its strength meter, the breach notice, how encryption works. */
import { ArrowLeft, ArrowRight } from "lucide-react";
import { PassphraseStrength } from "../../components/PassphraseStrength";
import { Button } from "../../components/ui/button";
import { formatCount } from "../../lib/intl-time";
import { kMinimumScore, scorePassphrase } from "../../lib/passphrase";
import { Field, SecretInput, StepCard } from "./parts";

/** Pending: no answer for the text in the field yet (or none asked); null: no answer. */
export type BreachCount = "pending" | number | null;

export interface SecurityStepProps {
  passphrase: string;
  showPassphrase: boolean;
  breachCount: BreachCount;
  /** "Continue" waits for a breach answer on its way: both buttons hold still meanwhile. */
  awaitingBreach: boolean;
  error: string | null;
  onPassphrase: (text: string) => void;
  onTogglePassphrase: () => void;
  onBack: () => void;
  onContinue: () => void;
}

export function SecurityStep(props: SecurityStepProps) {
  const { breachCount } = props;
  const strongEnough = scorePassphrase(props.passphrase).score >= kMinimumScore;
  const back = (
    <Button variant="outline" disabled={props.awaitingBreach} onClick={props.onBack}>
      <ArrowLeft aria-hidden="true" />
      Back
    </Button>
  );
  const forward = (
    <Button disabled={!strongEnough || props.awaitingBreach} onClick={props.onContinue}>
      Continue
      <ArrowRight aria-hidden="true" />
    </Button>
  );
  return (
    <StepCard step="security" error={props.error} back={back} forward={forward}>
      <Field label="Encryption passphrase">
        {({ id }) => (
          <SecretInput
            id={id}
            value={props.passphrase}
            onChange={props.onPassphrase}
            shown={props.showPassphrase}
            onToggle={props.onTogglePassphrase}
            what="passphrase"
          />
        )}
      </Field>
      <PassphraseStrength passphrase={props.passphrase} />
      {typeof breachCount === "number" && breachCount > 0 && (
        <div
          role="alert"
          className="rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm text-destructive dark:text-red-400"
        >
          <strong>Found in known data breaches</strong> ({formatCount(breachCount)} times). Pick a different passphrase —
          this one isn’t secret anymore.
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
    </StepCard>
  );
}
