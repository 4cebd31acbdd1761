/** The pieces every set-up step is made of: the card with its error box, labelled fields, masked fields. */
import { Eye, EyeOff } from "lucide-react";
import { useId, type ReactNode } from "react";
import { Card, CardContent, CardDescription, CardFooter, CardHeader, CardTitle } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { Label } from "../../components/ui/label";
import { cn } from "../../lib/cn";
import { kStepText, type Step } from "./StepIndicator";

export interface StepCardProps {
  step: Step;
  /** The screen's one error box, drawn at the end of the step's content while set. */
  error: string | null;
  /** The footer's left side ("Back") and right side (the step's way forward). */
  back?: ReactNode;
  forward: ReactNode;
  children: ReactNode;
}

export function StepCard({ step, error, back, forward, children }: StepCardProps) {
  const { title, description } = kStepText[step];
  return (
    <Card>
      <CardHeader>
        <CardTitle>{title}</CardTitle>
        <CardDescription>{description}</CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col gap-5">
        {children}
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
        <div>{back}</div>
        <div className="flex gap-2">{forward}</div>
      </CardFooter>
    </Card>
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
export function Field({ label, hint, hintFirst = false, children }: FieldProps) {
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

/** A field masked until its eye button is pressed; the button's name says what a press does. */
export function SecretInput({ id, value, onChange, shown, onToggle, what, className, describedBy }: SecretInputProps) {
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
        aria-label={`${shown ? "Hide" : "Show"} ${what}`}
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
