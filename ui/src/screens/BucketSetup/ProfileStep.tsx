/** The "Profile" step: the user's name, the workspace folder, and "Connect". */
import { ArrowLeft, ArrowRight, Folder } from "lucide-react";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { openDialog } from "../../lib/shell-services";
import { Field, StepCard } from "./parts";

export interface ProfileStepProps {
  displayName: string;
  workspaceDir: string;
  /** `setup_bucket` is running: "Connect" and "Back" wait for it. */
  loading: boolean;
  error: string | null;
  onDisplayName: (name: string) => void;
  onWorkspaceDir: (dir: string) => void;
  onBack: () => void;
  onConnect: () => void;
}

export function ProfileStep(props: ProfileStepProps) {
  const { onWorkspaceDir } = props;
  const browse = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false, title: "Choose workspace folder" });
      if (typeof chosen === "string") onWorkspaceDir(chosen);
    } catch {
      // A failing dialog changes nothing, like a cancelled one.
    }
  };
  const back = (
    <Button variant="outline" disabled={props.loading} onClick={props.onBack}>
      <ArrowLeft aria-hidden="true" />
      Back
    </Button>
  );
  const forward = (
    <Button disabled={props.displayName.trim() === "" || props.loading} onClick={props.onConnect}>
      {props.loading ? (
        "Connecting..."
      ) : (
        <>
          Connect
          <ArrowRight aria-hidden="true" />
        </>
      )}
    </Button>
  );
  return (
    <StepCard step="profile" error={props.error} back={back} forward={forward}>
      <Field label="Your name" hint="Shown to teammates when you check out a file for editing.">
        {({ id, hintId }) => (
          <Input
            id={id}
            value={props.displayName}
            onChange={(e) => props.onDisplayName(e.target.value)}
            placeholder="Alex Morgan"
            aria-describedby={hintId}
          />
        )}
      </Field>
      <Field label="Workspace folder" hintFirst hint="Files you check out will be saved here for editing. Defaults to ~/.varnholt">
        {({ id, hintId }) => (
          <div className="flex gap-2">
            <Input id={id} value={props.workspaceDir} readOnly placeholder="~/.varnholt" aria-describedby={hintId} />
            <Button variant="outline" onClick={() => void browse()}>
              <Folder aria-hidden="true" />
              Browse
            </Button>
          </div>
        )}
      </Field>
    </StepCard>
  );
}
