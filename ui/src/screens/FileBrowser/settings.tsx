/**
 * The settings dialog of the browser, opened from the header's gear and with Mod+",": display
 * name, default lock type and duration, workspace folder, the two storage maintenance commands,
 * and the sections of SettingsExtras. The dialog stays in place while the browser is open, so
 * its fields survive closing it; they are loaded again each time it opens.
 */
import { LoaderCircle } from "lucide-react";
import { useCallback, useImperativeHandle, useRef, useState, type Ref } from "react";
import { toast } from "sonner";
import { api } from "../../lib/core-api";
import { cutAtCodePoint } from "../../lib/file-helpers";
import { confirmBox, openDialog } from "../../lib/shell-services";
import type { BrowserHandle } from "./handle";
import { SettingsExtras, SettingsSection } from "../../components/SettingsExtras";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";
import { Label } from "../../components/ui/label";
import { errorToast } from "../../components/error-toast";

export const kDisplayNameMaxUnits = 50;
export const kMinTtlHours = 1;
export const kMaxTtlHours = 168;

export const kFolderChangeQuestion =
  "Changing the workspace directory will orphan any checked-out files in the old location. Continue?";

export interface SettingsDialogHandle {
  /** Loads the saved configuration, then opens the dialog. */
  open: () => Promise<void>;
}

interface Fields {
  displayName: string;
  lockType: string;
  duration: number;
  // The duration field as typed; the duration is the number it reads as.
  durationText: string;
  workspaceDir: string;
  loadedDir: string;
}

const kInitial: Fields = {
  displayName: "",
  lockType: "timed",
  duration: 24,
  durationText: "24",
  workspaceDir: "",
  loadedDir: "",
};

function ttlInRange(hours: number): boolean {
  // The core takes whole hours only: 1.5 gets the field's own hint, not the command's refusal.
  return Number.isInteger(hours) && hours >= kMinTtlHours && hours <= kMaxTtlHours;
}

function hoursOf(text: string): number {
  const n = text.trim() === "" ? 0 : Number(text);
  return Number.isNaN(n) ? 0 : n;
}

export interface SettingsDialogProps {
  host: Pick<BrowserHandle, "refresh" | "files">;
  ref: Ref<SettingsDialogHandle>;
}

export function SettingsDialog({ host, ref }: SettingsDialogProps) {
  const [fields, setFields] = useState<Fields>(kInitial);
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);

  const change = (patch: Partial<Fields>) => setFields((f) => ({ ...f, ...patch }));

  const openSettings = useCallback(async () => {
    try {
      const config = await api.getCurrentConfig();
      if (config) {
        const folder = config.workspace_dir ?? "";
        setFields({
          displayName: config.display_name,
          lockType: config.default_lock_type,
          duration: config.default_ttl_hours,
          durationText: String(config.default_ttl_hours),
          workspaceDir: folder,
          loadedDir: folder,
        });
      }
    } catch {
      // The previous values stay, silently.
    }
    setOpen(true);
  }, []);
  useImperativeHandle(ref, () => ({ open: openSettings }), [openSettings]);

  const save = async (f: Fields) => {
    if (savingRef.current) return;
    if (f.lockType === "timed" && !ttlInRange(f.duration)) {
      toast.error("TTL must be between 1 and 168 hours");
      return;
    }
    // An empty field sends no folder and so changes nothing; any other new text moves the
    // workspace, also away from the default folder.
    const moves = f.workspaceDir !== "" && f.workspaceDir !== f.loadedDir;
    if (moves && host.files().some((file) => file.status === "LockedByYou")) {
      if (!(await confirmBox(kFolderChangeQuestion))) return;
    }
    savingRef.current = true;
    setSaving(true);
    try {
      await api.updateConfig({
        display_name: f.displayName,
        default_lock_type: f.lockType,
        default_ttl_hours: f.duration,
        workspace_dir: f.workspaceDir === "" ? undefined : f.workspaceDir,
      });
      toast.success("Settings saved");
      setOpen(false);
    } catch (error) {
      errorToast(error);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const browse = async () => {
    try {
      const chosen = await openDialog({ directory: true, title: "Select workspace directory" });
      if (typeof chosen === "string") change({ workspaceDir: chosen });
    } catch (error) {
      errorToast(error);
    }
  };

  const collectGarbage = async () => {
    try {
      const count = await api.garbageCollect();
      toast.success(count > 0 ? `Cleaned up ${count} orphaned file(s)` : "Storage is clean — nothing to remove");
    } catch (error) {
      errorToast(error);
    }
  };

  const releaseStaleLocks = async () => {
    try {
      const count = await api.cleanupStaleLocks();
      toast.success(count > 0 ? `Released ${count} stale lock${count === 1 ? "" : "s"}` : "No stale locks — your team is in sync.");
    } catch (error) {
      errorToast(error);
      return;
    }
    void host.refresh();
  };

  const timed = fields.lockType === "timed";
  const ttlOk = ttlInRange(fields.duration);
  const canSave = !saving && fields.displayName.trim() !== "" && (!timed || ttlOk);

  return (
    <Dialog open={open} onOpenChange={(next) => !next && setOpen(false)}>
      <DialogContent className="flex max-h-[calc(100vh-2rem)] flex-col sm:max-w-lg">
        <DialogHeader>
          <DialogTitle>Settings</DialogTitle>
          <DialogDescription>Change your preferences without disconnecting.</DialogDescription>
        </DialogHeader>
        <div className="-mx-6 flex max-h-[85vh] min-h-0 flex-col gap-5 overflow-y-auto px-6">
          <div className="flex flex-col gap-2">
            <Label htmlFor="settings-display-name">Display name</Label>
            <Input
              id="settings-display-name"
              placeholder="Your name"
              value={fields.displayName}
              onChange={(e) => change({ displayName: cutAtCodePoint(e.target.value, kDisplayNameMaxUnits) })}
            />
          </div>
          <div className="flex flex-col gap-2">
            <span className="text-sm leading-none font-medium" id="settings-lock-type">
              Default lock type
            </span>
            <div className="flex gap-2" role="group" aria-labelledby="settings-lock-type">
              {(
                [
                  ["timed", "Timed"],
                  ["indefinite", "Indefinite"],
                ] as const
              ).map(([value, label]) => (
                <Button
                  key={value}
                  className="flex-1"
                  variant={fields.lockType === value ? "default" : "outline"}
                  aria-pressed={fields.lockType === value}
                  onClick={() => change({ lockType: value })}
                >
                  {label}
                </Button>
              ))}
            </div>
          </div>
          {timed && (
            <div className="flex flex-col gap-2">
              <Label htmlFor="settings-ttl">Default TTL (hours)</Label>
              <Input
                id="settings-ttl"
                type="number"
                min={kMinTtlHours}
                max={kMaxTtlHours}
                value={fields.durationText}
                onChange={(e) => change({ durationText: e.target.value, duration: hoursOf(e.target.value) })}
              />
              {!ttlOk && <p className="text-xs text-destructive">Must be between 1 and 168 hours (1 week)</p>}
            </div>
          )}
          <div className="flex flex-col gap-2">
            <Label htmlFor="settings-workspace-dir">Workspace directory</Label>
            <div className="flex gap-2">
              <Input
                id="settings-workspace-dir"
                placeholder="Default: ~/.varnholt"
                value={fields.workspaceDir}
                onChange={(e) => change({ workspaceDir: e.target.value })}
              />
              <Button variant="outline" onClick={() => void browse()}>
                Browse
              </Button>
            </div>
          </div>
          <SettingsSection id="settings-maintenance" title="Storage maintenance">
            <div className="flex flex-wrap gap-2">
              <Button size="sm" variant="outline" onClick={() => void collectGarbage()}>
                Clean up orphaned blobs
              </Button>
              <Button size="sm" variant="outline" onClick={() => void releaseStaleLocks()}>
                Release stale locks
              </Button>
            </div>
            <p className="text-xs text-muted-foreground">
              Orphan-blob cleanup removes encrypted files no longer referenced. Stale-lock cleanup releases locks older
              than 30 days (Indefinite) or 24h past expiry (Timed).
            </p>
          </SettingsSection>
          <SettingsExtras />
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={() => setOpen(false)}>
            Cancel
          </Button>
          <Button disabled={!canSave} onClick={() => void save(fields)}>
            {saving && <LoaderCircle className="animate-spin" aria-hidden />}
            Save
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
