import { memo, useRef, useState } from "react";
import { Check, ExternalLink, X } from "lucide-react";
import { ProviderCatalog, ProviderOrder } from "../chat/providers";
import type { ProviderSettings, StoredKeyState } from "../conversation/types";
import { useFocusHold } from "./useFocusHold";

interface SettingsDialogProps {
  isOpen: boolean;
  onClose(): void;
  settings: ProviderSettings;
  onSave(settings: ProviderSettings): void;
  /** Stored keys not known yet: being read, or not readable (a field then shows empty). */
  storedKeys?: Partial<Record<string, StoredKeyState>>;
}

export const ReadingKeyText = "Reading the saved key…";
export const UnreadableKeyText = "The saved key could not be read. It stays saved.";

export const SettingsDialog = memo(function SettingsDialog({ isOpen, onClose, settings, onSave, storedKeys }: SettingsDialogProps) {
  if (!isOpen) return null;
  // Mounted afresh at each opening, so no edits outlive a closing.
  return <SettingsPanel onClose={onClose} settings={settings} onSave={onSave} storedKeys={storedKeys} />;
});

/** The user's edits: a key field's text, with the key it showed when the edit began, and the provider chosen. */
interface Edits {
  apiKeys: Record<string, { text: string; from: string }>;
  activeProvider?: string;
}

/** An edit stands unless it emptied a field before that field's stored key arrived. */
function holds(edit: Edits["apiKeys"][string] | undefined, settings: ProviderSettings, id: string) {
  return edit !== undefined && (edit.text !== "" || (settings.apiKeys[id] ?? "") === edit.from);
}

/**
 * The settings the dialog shows and saves: an edited field keeps the user's
 * text, every other field (and the choice, until one is made) follows the
 * page's settings, so a key read while the dialog is open shows up and Save
 * hands it back unchanged. A field emptied before its stored key arrived never
 * showed that key, so it hands the key back too.
 */
function editedSettings(settings: ProviderSettings, edits: Edits): ProviderSettings {
  const apiKeys = { ...settings.apiKeys };
  for (const [id, edit] of Object.entries(edits.apiKeys)) if (holds(edit, settings, id)) apiKeys[id] = edit.text;
  return { activeProvider: edits.activeProvider ?? settings.activeProvider, apiKeys };
}

function SettingsPanel({ onClose, settings, onSave, storedKeys = {} }: Omit<SettingsDialogProps, "isOpen">) {
  const [edits, setEdits] = useState<Edits>({ apiKeys: {} });
  const edited = editedSettings(settings, edits);
  const panel = useRef<HTMLDivElement>(null);
  const firstField = useRef<HTMLInputElement>(null);
  useFocusHold(panel, firstField, { onEscape: onClose });

  function setKey(id: string, text: string) {
    const edit = edits.apiKeys[id];
    const from = holds(edit, settings, id) ? edit!.from : (settings.apiKeys[id] ?? "");
    setEdits((e) => ({ ...e, apiKeys: { ...e.apiKeys, [id]: { text, from } } }));
  }
  function choose(id: string) {
    setEdits((e) => ({ ...e, activeProvider: id }));
  }
  function save() {
    onSave(edited);
    onClose();
  }

  return (
    <div className="fixed inset-0 bg-black/60 flex items-center justify-center z-[100] p-4">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        className="bg-slate-900 border border-slate-700 rounded-lg w-full max-w-lg max-h-[85vh] overflow-y-auto"
      >
        <div className="flex items-center justify-between p-4 border-b border-slate-700">
          <h2 id="settings-title" className="text-lg font-semibold text-slate-100">
            AI Provider Settings
          </h2>
          <button type="button" onClick={onClose} aria-label="Close" className="p-1 hover:bg-slate-800 rounded">
            <X className="w-5 h-5 text-slate-400" />
          </button>
        </div>

        <div className="p-4 space-y-4">
          <p className="text-sm text-slate-400">
            Add a free API key for at least one provider. Keys are stored only on this device.
          </p>
          {ProviderOrder.map((id, index) => {
            const provider = ProviderCatalog[id];
            const key = edited.apiKeys[id];
            const hasKey = typeof key === "string" && key !== "";
            const isActive = edited.activeProvider === id;
            // An empty field over a stored key says why it is empty.
            const stored = hasKey ? undefined : storedKeys[id];
            return (
              <div
                key={id}
                data-provider={id}
                className={`p-3 rounded-lg border transition-colors ${
                  isActive ? "border-slate-500 bg-slate-800" : "border-slate-700 bg-slate-900"
                }`}
              >
                <div className="flex items-center justify-between mb-2">
                  <div className="flex items-center gap-2">
                    <span className="font-medium text-slate-100">{provider.name}</span>
                    {hasKey && <Check className="w-4 h-4 text-green-400" aria-label="Key set" />}
                  </div>
                  <a
                    href={provider.keyHelpUrl}
                    target="_blank"
                    rel="noopener noreferrer"
                    className="text-xs text-slate-400 hover:text-slate-200 flex items-center gap-1"
                  >
                    Get key <ExternalLink className="w-3 h-3" />
                  </a>
                </div>
                <div className="flex gap-2">
                  <input
                    ref={index === 0 ? firstField : undefined}
                    type="password"
                    autoComplete="off"
                    value={key ?? ""}
                    onChange={(event) => setKey(id, event.target.value)}
                    placeholder={`${provider.name} API key`}
                    className="zorvin-input flex-1 min-w-0 text-sm"
                  />
                  <button
                    type="button"
                    disabled={!hasKey}
                    onClick={() => choose(id)}
                    className={`px-3 py-2 rounded-lg text-sm font-medium transition-colors ${
                      isActive
                        ? "bg-slate-600 text-white"
                        : "bg-slate-800 text-slate-300 hover:bg-slate-700 disabled:opacity-40 disabled:cursor-not-allowed"
                    }`}
                  >
                    {isActive ? "Active" : "Use"}
                  </button>
                </div>
                {stored && (
                  <p role="status" className={`mt-2 text-xs ${stored === "reading" ? "text-slate-400" : "text-amber-400"}`}>
                    {stored === "reading" ? ReadingKeyText : UnreadableKeyText}
                  </p>
                )}
              </div>
            );
          })}
        </div>

        <div className="p-4 border-t border-slate-700 flex justify-end gap-2">
          <button
            type="button"
            onClick={onClose}
            className="px-4 py-2 rounded-lg text-sm text-slate-300 hover:bg-slate-800"
          >
            Cancel
          </button>
          <button type="button" onClick={save} className="zorvin-button text-sm">
            Save
          </button>
        </div>
      </div>
    </div>
  );
}
