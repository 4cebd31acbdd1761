import { kProductName } from "../lib/app-info";

export default function LoadingScreen() {
  return (
    <div className="flex min-h-screen items-center justify-center">
      <div className="flex flex-col items-center gap-4">
        <div className="flex size-12 items-center justify-center rounded-xl bg-primary text-xl font-bold text-primary-foreground">
          {kProductName[0]}
        </div>
        <p className="animate-pulse [animation-timing-function:steps(4)] text-sm text-muted-foreground">Connecting...</p>
      </div>
    </div>
  );
}
