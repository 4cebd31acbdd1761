/** The browser's header: logo, title, sync indicator and every workspace control. */
import { Monitor, Moon, Settings, Share2, Sun } from "lucide-react";
import { SyncIndicator } from "../../components/SyncIndicator";
import { useTheme } from "../../components/theme-provider";
import { Button } from "../../components/ui/button";
import { kProductName } from "../../lib/app-info";
import { nextTheme, themeTitle } from "./logic";

export interface HeaderProps {
  lastSyncedAt: number | null;
  isSyncing: boolean;
  syncFailed: boolean;
  onAbout: () => void;
  onRefresh: () => void;
  onUploadFile: () => void;
  onUploadFolder: () => void;
  onBackup: () => void;
  onInvite: () => void;
  onSettings: () => void;
  onDisconnect: () => void;
}

function ThemeButton() {
  const { theme, resolvedTheme, setTheme } = useTheme();
  const Icon = theme === "system" ? Monitor : resolvedTheme === "dark" ? Moon : Sun;
  return (
    <Button variant="ghost" size="icon" aria-label="Cycle theme" title={themeTitle(theme)} onClick={() => setTheme(nextTheme(theme))}>
      <Icon />
    </Button>
  );
}

export function Header(props: HeaderProps) {
  return (
    <header className="flex flex-wrap items-center gap-2 border-b px-4 py-3">
      <button
        type="button"
        aria-label={`About ${kProductName}`}
        data-tour="about"
        onClick={props.onAbout}
        className="flex size-8 items-center justify-center rounded-lg bg-primary text-sm font-bold text-primary-foreground"
      >
        {kProductName[0]}
      </button>
      <h1 className="font-semibold">{kProductName}</h1>
      <SyncIndicator lastSyncedAt={props.lastSyncedAt} isSyncing={props.isSyncing} syncFailed={props.syncFailed} />
      <div className="ml-auto flex flex-wrap items-center gap-1.5">
        <Button variant="outline" size="sm" disabled={props.isSyncing} onClick={props.onRefresh}>
          Refresh
        </Button>
        <Button size="sm" data-tour="upload" onClick={props.onUploadFile}>
          Upload File
        </Button>
        <Button variant="outline" size="sm" onClick={props.onUploadFolder}>
          Upload Folder
        </Button>
        <Button variant="outline" size="sm" onClick={props.onBackup}>
          Backup All
        </Button>
        <Button variant="ghost" size="icon" aria-label="Invite teammate" title="Invite teammate" onClick={props.onInvite}>
          <Share2 />
        </Button>
        <ThemeButton />
        <Button variant="ghost" size="icon" aria-label="Settings" title="Settings" data-tour="settings" onClick={props.onSettings}>
          <Settings />
        </Button>
        <Button variant="ghost" size="sm" onClick={props.onDisconnect}>
          Disconnect
        </Button>
      </div>
    </header>
  );
}
