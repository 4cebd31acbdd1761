/** The set-up screen. A stand-in until the real three-step screen replaces it. */
export interface BucketSetupProps {
  onConnected: () => void;
}

export default function BucketSetup(_: BucketSetupProps) {
  return (
    <main data-screen="setup" className="flex min-h-screen items-center justify-center">
      <h1 className="text-xl font-semibold">Set up your workspace</h1>
    </main>
  );
}
