import { memo, type RefObject } from "react";
import { Download, Settings, Zap } from "lucide-react";
import { InstallerDownloadPath } from "../commands/localCommand";

interface HeaderBarProps {
  desktop: boolean;
  activeProvider: string | null;
  onOpenSettings(): void;
  onToggleSidebar(): void;
  toggleRef?: RefObject<HTMLButtonElement | null>;
}

export const HeaderBar = memo(function HeaderBar({ desktop, activeProvider, onOpenSettings, onToggleSidebar, toggleRef }: HeaderBarProps) {
  return (
    <header className="border-b border-slate-700 bg-slate-900 px-6 py-4 flex items-center justify-between">
      <div className="flex items-center gap-3">
        <div className="p-2 rounded-lg bg-slate-800 text-slate-300">
          <Zap className="w-5 h-5" />
        </div>
        <div>
          <h1 className="zorvin-title">ZORVIN</h1>
          <p className="zorvin-subtitle">
            {desktop ? "Desktop" : "Web"} • Free APIs{activeProvider ? ` • ${activeProvider}` : ""}
          </p>
        </div>
      </div>
      <div className="flex items-center gap-2">
        {!desktop && (
          <a
            href={InstallerDownloadPath}
            className="hidden sm:flex items-center gap-2 px-3 py-1.5 rounded-lg text-sm bg-slate-100 text-slate-900 hover:bg-white font-semibold transition-colors"
          >
            <Download className="w-4 h-4" />
            Get Desktop App
          </a>
        )}
        <button
          type="button"
          title="Settings"
          onClick={onOpenSettings}
          className="p-2 hover:bg-slate-800 rounded-lg transition-colors"
        >
          <Settings className="w-5 h-5 text-slate-400" />
        </button>
        <button
          ref={toggleRef}
          type="button"
          onClick={onToggleSidebar}
          aria-label="Toggle sidebar"
          className="md:hidden p-2 hover:bg-slate-800 rounded-lg transition-colors"
        >
          ☰
        </button>
      </div>
    </header>
  );
});
