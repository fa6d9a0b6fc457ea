import { Zap } from "lucide-react";
import { InstallerDownloadPath } from "../commands/localCommand";
import type { SendMessage } from "../voice/recorder";

const QuickActionLabels = ["Research", "Code", "Ideas", "Explain"] as const;

export function QuickActions({ onSendMessage }: { onSendMessage: SendMessage }) {
  return (
    <div className="grid grid-cols-1 sm:grid-cols-2 gap-2 mt-6 max-w-md mx-auto">
      {QuickActionLabels.map((label) => (
        <button
          key={label}
          type="button"
          onClick={() => void onSendMessage(`${label} something for me`, "text")}
          className="zorvin-button text-sm py-2"
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export function EmptyState({ desktop, onSendMessage }: { desktop: boolean; onSendMessage: SendMessage }) {
  return (
    // mb-0: the list's spacing would add its gap below a box of the list's full
    // height, and the overflow would let the first scroll to the end move it.
    <div className="h-full mb-0 flex flex-col items-center justify-center text-center">
      <div className="space-y-4">
        <div className="inline-block p-3 rounded-lg bg-slate-800 text-slate-400">
          <Zap className="w-10 h-10" />
        </div>
        <h2 className="text-3xl font-bold text-slate-100">Start chatting</h2>
        <p className="text-slate-500 max-w-md mx-auto">
          {desktop
            ? "Add a free API key in Settings to get started."
            : "Powered by Groq, Cerebras, and other free APIs. No limits, no bills."}
        </p>
        <QuickActions onSendMessage={onSendMessage} />
        {!desktop && (
          <p className="text-xs text-slate-600 max-w-md mx-auto pt-2">
            Try &quot;open notepad&quot; or &quot;open youtube&quot; — full app-launching needs the{" "}
            <a href={InstallerDownloadPath} className="text-slate-400 hover:text-slate-200 underline">
              desktop app
            </a>
            .
          </p>
        )}
      </div>
    </div>
  );
}
