/** The row of three markers over the set-up card: done, active, pending. Markers are not buttons. */
import { Database, Shield, User, type LucideIcon } from "lucide-react";
import { cn } from "../../lib/cn";

export type Step = "storage" | "security" | "profile";
export const STEPS: readonly Step[] = ["storage", "security", "profile"];

export const kStepText: Record<Step, { label: string; icon: LucideIcon; title: string; description: string }> = {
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

export function StepIndicator({ step }: { step: Step }) {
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
