/**
 * The "Storage" step: provider chips, an invite code, the five storage values and the connection
 * test. The values belong to the screen, so that they survive moving between the steps.
 */
import { ArrowRight, CircleCheck, ExternalLink } from "lucide-react";
import { useEffect, useRef } from "react";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { cn } from "../../lib/cn";
import { kRecommendedProvider, PROVIDERS, type ProviderId } from "../../lib/providers";
import { inviteApplicable, storageComplete, type StorageValues } from "../../lib/setup-helpers";
import { openUrl } from "../../lib/shell-services";
import { Field, SecretInput, StepCard } from "./parts";

export interface StorageStepProps {
  provider: ProviderId | null;
  storage: StorageValues;
  inviteCode: string;
  showSecretKey: boolean;
  connectionTested: boolean;
  testingConnection: boolean;
  error: string | null;
  onPickProvider: (id: ProviderId) => void;
  onChangeStorage: (patch: Partial<StorageValues>) => void;
  onInviteCode: (code: string) => void;
  onApplyInvite: () => void;
  onToggleSecretKey: () => void;
  onTestConnection: () => void;
  onContinue: () => void;
}

function ProviderChips({ provider, onPick }: { provider: ProviderId | null; onPick: (id: ProviderId) => void }) {
  return (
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
              onClick={() => onPick(p.id)}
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
                  openUrl(p.signup_url).catch(() => {});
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
  );
}

export function StorageStep(props: StorageStepProps) {
  const { storage, onChangeStorage } = props;
  // A test disables its button, which drops the focus to the page; a failed one gives it back,
  // so the user can read the error and try again from where they were.
  const testButton = useRef<HTMLButtonElement>(null);
  const wasTesting = useRef(false);
  useEffect(() => {
    const ended = wasTesting.current && !props.testingConnection;
    wasTesting.current = props.testingConnection;
    const now = document.activeElement;
    if (ended && !props.connectionTested && (now === null || now === document.body)) testButton.current?.focus();
  }, [props.testingConnection, props.connectionTested]);
  const forward = (
    <>
      {!props.connectionTested && (
        <Button
          ref={testButton}
          variant="outline"
          disabled={!storageComplete(storage) || props.testingConnection}
          onClick={props.onTestConnection}
        >
          {props.testingConnection ? "Testing..." : "Test Connection"}
        </Button>
      )}
      <Button disabled={!props.connectionTested} onClick={props.onContinue}>
        Continue
        <ArrowRight aria-hidden="true" />
      </Button>
    </>
  );
  return (
    <StepCard step="storage" error={props.error} forward={forward}>
      <ProviderChips provider={props.provider} onPick={props.onPickProvider} />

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
              value={props.inviteCode}
              onChange={(e) => props.onInviteCode(e.target.value)}
              placeholder="Paste varn:... invite code"
              aria-describedby={hintId}
              className="font-mono text-xs font-medium placeholder:font-normal"
            />
            <Button
              variant="outline"
              size="sm"
              className="h-9"
              disabled={!inviteApplicable(props.inviteCode)}
              onClick={props.onApplyInvite}
            >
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
            onChange={(e) => onChangeStorage({ endpoint: e.target.value })}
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
            onChange={(e) => onChangeStorage({ bucket: e.target.value })}
            placeholder="my-team-files"
          />
        )}
      </Field>
      <Field label="Region" hint={'Usually "auto" works. Check your storage provider if unsure.'}>
        {({ id, hintId }) => (
          <Input id={id} value={storage.region} onChange={(e) => onChangeStorage({ region: e.target.value })} aria-describedby={hintId} />
        )}
      </Field>
      <Field
        label="Access key"
        hint={
          props.provider === "aws" ? (
            <>
              Tip: create a dedicated IAM user for Varnholt with only <code>s3:*</code> on this bucket. Don’t use your root
              account access key.
            </>
          ) : undefined
        }
      >
        {({ id, hintId }) => (
          <Input
            id={id}
            value={storage.accessKey}
            onChange={(e) => onChangeStorage({ accessKey: e.target.value })}
            aria-describedby={hintId}
            className="font-mono font-medium"
          />
        )}
      </Field>
      <Field label="Secret key">
        {({ id }) => (
          <SecretInput
            id={id}
            value={storage.secretKey}
            onChange={(secretKey) => onChangeStorage({ secretKey })}
            shown={props.showSecretKey}
            onToggle={props.onToggleSecretKey}
            what="secret key"
            className="font-mono font-medium"
          />
        )}
      </Field>

      {props.connectionTested && (
        <div className="flex flex-col gap-2">
          <div
            role="status"
            className="flex items-center gap-2 rounded-md border border-green-600/30 bg-green-600/10 px-3 py-2 text-sm text-green-800 dark:text-green-300"
          >
            <CircleCheck className="size-4" aria-hidden="true" />
            Connected successfully
          </div>
          <p className="text-xs text-muted-foreground">
            Quick check: in your provider’s console, confirm this bucket is <strong>not public-read</strong>. Varnholt
            encrypts file contents, but a public bucket lets anyone enumerate object names — and the provider you gave us
            may show the bucket name as a hint.
          </p>
        </div>
      )}
    </StepCard>
  );
}
