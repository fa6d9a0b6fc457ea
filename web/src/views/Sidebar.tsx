import { memo, useRef, useSyncExternalStore, type RefObject } from "react";
import { Download, Info, Settings, Trash2, X, type LucideIcon } from "lucide-react";
import { InstallerDownloadPath } from "../commands/localCommand";
import { useFocusHold } from "./useFocusHold";

interface SidebarProps {
  isOpen: boolean;
  onClose(): void;
  messageCount: number;
  onClear(): void;
  onOpenSettings(): void;
  desktop: boolean;
  /** Takes the focus back when the drawer closes: the control that toggles it. */
  returnFocusTo?: RefObject<HTMLElement | null>;
}

// Below the md breakpoint the sidebar is a drawer over the chat.
const DrawerWidths = "(width < 48rem)";

function subscribeToWidth(onChange: () => void) {
  const query = window.matchMedia(DrawerWidths);
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}

function useDrawerLayout(): boolean {
  return useSyncExternalStore(
    subscribeToWidth,
    () => window.matchMedia(DrawerWidths).matches,
    () => false,
  );
}

interface SidebarSectionProps {
  className: string;
  heading: string;
  onClick(): void;
  icon: LucideIcon;
  label: string;
}

function SidebarSection({ className, heading, onClick, icon: Icon, label }: SidebarSectionProps) {
  return (
    <div className={className}>
      <h3 className="text-xs font-semibold text-slate-400 uppercase px-2">{heading}</h3>
      <button
        type="button"
        onClick={onClick}
        className="w-full flex items-center gap-2 px-3 py-2 rounded-lg text-sm text-slate-300 hover:bg-slate-800/50 transition-colors"
      >
        <Icon className="w-4 h-4" />
        {label}
      </button>
    </div>
  );
}

export const Sidebar = memo(function Sidebar({ isOpen, onClose, messageCount, onClear, onOpenSettings, desktop, returnFocusTo }: SidebarProps) {
  const panel = useRef<HTMLElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  // An open drawer is modal, as the settings dialog is; the column from md up is not.
  const drawer = useDrawerLayout();
  useFocusHold(panel, closeButton, { active: isOpen && drawer, returnTo: returnFocusTo, onEscape: onClose });
  return (
    <>
      {isOpen && (
        <div className="fixed inset-0 bg-black/50 backdrop-blur md:hidden z-40" onClick={onClose} aria-hidden="true" />
      )}
      {/* It scrolls in its own column when the window is lower than its content,
          so the page itself never scrolls. A closed drawer turns invisible once
          it has slid out, which also takes its buttons out of the Tab order;
          an opening one is visible at once, so its close button can take the focus. */}
      <aside
        ref={panel}
        className={`fixed md:relative w-64 h-screen overflow-y-auto bg-slate-900 border-r border-slate-700 flex flex-col z-50 transform duration-300 ${
          isOpen ? "translate-x-0 transition-transform" : "-translate-x-full max-md:invisible transition-[transform,visibility]"
        } md:translate-x-0`}
      >
        <button
          ref={closeButton}
          type="button"
          onClick={onClose}
          aria-label="Close sidebar"
          className="md:hidden absolute top-4 right-4 p-2 hover:bg-slate-800 rounded-lg"
        >
          <X className="w-5 h-5" />
        </button>

        <div className="p-6 border-b border-slate-700">
          <h2 className="text-sm font-semibold text-slate-300 uppercase tracking-wider">ZORVIN</h2>
          <p className="text-xs text-slate-500 mt-1">Free AI OS</p>
        </div>

        <div className="p-4 mx-4 mt-4 rounded-lg bg-slate-800 border border-slate-700 text-xs text-slate-400">
          <div className="flex items-center justify-between mb-2">
            <span>Messages:</span>
            <span className="text-slate-300 font-semibold" data-testid="message-count">
              {messageCount}
            </span>
          </div>
          <div className="flex items-center justify-between">
            <span>Status:</span>
            <span className="text-slate-400 font-semibold">Ready</span>
          </div>
        </div>

        <div className="flex-1 p-4 space-y-2">
          <SidebarSection className="space-y-2" heading="Conversation" onClick={onClear} icon={Trash2} label="Clear Chat" />
          <SidebarSection
            className="space-y-2 pt-4 border-t border-slate-700"
            heading="Settings"
            onClick={onOpenSettings}
            icon={Settings}
            label="AI Providers"
          />
          {desktop ? (
            <div className="space-y-1 pt-4 border-t border-slate-700 px-2">
              <h3 className="text-xs font-semibold text-slate-400 uppercase mb-2">Shortcuts</h3>
              <div className="flex items-center justify-between text-xs text-slate-500">
                <span>Show / Hide window</span>
                <kbd className="px-1.5 py-0.5 rounded bg-slate-800 border border-slate-700 text-slate-400">
                  Ctrl+Shift+A
                </kbd>
              </div>
              <p className="text-xs text-slate-600 flex items-center gap-1 pt-1">
                <Info className="w-3 h-3" />
                Closing the window minimizes to tray
              </p>
            </div>
          ) : (
            <div className="pt-4 border-t border-slate-700">
              <a
                href={InstallerDownloadPath}
                className="w-full flex items-center gap-2 px-3 py-2 rounded-lg text-sm bg-slate-100 text-slate-900 hover:bg-white font-semibold transition-colors"
              >
                <Download className="w-4 h-4" />
                Get Desktop App
              </a>
              <p className="text-xs text-slate-500 px-1 pt-2">Opens real apps &amp; websites, tray icon, global hotkey.</p>
            </div>
          )}
        </div>

        <div className="p-4 border-t border-slate-700 text-xs text-slate-400 space-y-1">
          <p>Groq • Cerebras • Together</p>
          <p>Free APIs • No bills</p>
          <p className="pt-2 text-slate-500">{desktop ? "Desktop app (GTK + WebKitGTK)" : "React on static hosting"}</p>
        </div>
      </aside>
    </>
  );
});
