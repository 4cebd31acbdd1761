import { cn } from "../lib/cn";
import { scorePassphrase } from "../lib/passphrase";

/** Three bars filled up to the passphrase's score, then its label; nothing for an empty text. */
export function PassphraseStrength({ passphrase }: { passphrase: string }) {
  if (!passphrase) return null;
  const strength = scorePassphrase(passphrase);
  return (
    <div
      role="meter"
      aria-label="Passphrase strength"
      aria-valuemin={0}
      aria-valuemax={3}
      aria-valuenow={strength.score}
      aria-valuetext={strength.label}
      className="flex items-center gap-3"
    >
      <div className="flex flex-1 gap-1">
        {[1, 2, 3].map((bar) => (
          <div
            key={bar}
            data-bar={bar}
            className={cn("h-1.5 flex-1 rounded-full", bar <= strength.score ? strength.color_class : "bg-muted")}
          />
        ))}
      </div>
      <span className="text-xs text-muted-foreground">{strength.label}</span>
    </div>
  );
}
