import type { ComponentProps } from "react";
import { cn } from "../../lib/cn";

/**
 * A one-line text field. Correction, automatic capitals and spell checking are off unless the
 * caller turns them on: the page's fields hold names, keys, addresses and secrets.
 */
export function Input({ className, type = "text", ...props }: ComponentProps<"input">) {
  return (
    <input
      type={type}
      autoCorrect="off"
      autoCapitalize="off"
      spellCheck={false}
      className={cn(
        "flex h-9 w-full min-w-0 rounded-md border border-input bg-transparent px-3 py-1 text-sm text-foreground shadow-xs transition-[color,box-shadow] outline-none placeholder:text-muted-foreground",
        "focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 read-only:bg-muted/50",
        className,
      )}
      {...props}
    />
  );
}
