import type { ComponentProps } from "react";
import { cn } from "../../lib/cn";

const kVariants = {
  default: "border-transparent bg-primary text-primary-foreground",
  secondary: "border-transparent bg-secondary text-secondary-foreground",
  // White on the dark theme's lighter red would be too faint to read.
  destructive: "border-transparent bg-destructive text-white dark:bg-red-700",
  outline: "text-foreground",
} as const;

export type BadgeVariant = keyof typeof kVariants;

export function Badge({ className, variant = "default", ...props }: ComponentProps<"span"> & { variant?: BadgeVariant }) {
  return (
    <span
      className={cn(
        "inline-flex w-fit shrink-0 items-center justify-center gap-1 rounded-md border px-2 py-0.5 text-xs font-medium whitespace-nowrap [&>svg]:pointer-events-none [&>svg]:size-3",
        kVariants[variant],
        className,
      )}
      {...props}
    />
  );
}
