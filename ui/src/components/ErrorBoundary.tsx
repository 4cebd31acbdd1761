/** Catches a failure while drawing the browser and offers the way back to the set-up screen. */
import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "./ui/button";

interface Props {
  children: ReactNode;
  onReset?: () => void;
}

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[varnholt] Uncaught error:", error, info.componentStack);
  }

  // Neither button disconnects: the core keeps its connection until set-up connects again.
  private reset = () => {
    this.setState({ error: null });
    this.props.onReset?.();
  };

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="flex min-h-screen items-center justify-center p-6">
        <div className="flex max-w-md flex-col items-center gap-4 text-center">
          <div className="flex size-12 items-center justify-center rounded-xl bg-destructive text-xl font-bold text-white">
            !
          </div>
          <h1 className="text-lg font-semibold">Something went wrong</h1>
          <p className="text-sm text-muted-foreground">{error.message || "An unexpected error occurred."}</p>
          <div className="flex gap-2">
            <Button onClick={this.reset}>Try again</Button>
            {this.props.onReset && (
              <Button variant="outline" onClick={this.reset}>
                Disconnect &amp; reconnect
              </Button>
            )}
          </div>
        </div>
      </div>
    );
  }
}
