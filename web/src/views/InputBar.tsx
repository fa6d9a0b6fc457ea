import { memo, useState, type FormEvent } from "react";
import { Mic, Send, Square } from "lucide-react";
import type { SendMessage } from "../voice/recorder";
import { useVoiceInput } from "../voice/useVoiceInput";

export const InputBar = memo(function InputBar({ onSendMessage, isLoading }: { onSendMessage: SendMessage; isLoading: boolean }) {
  const [inputText, setInputText] = useState("");
  const { isRecording, toggleRecording } = useVoiceInput(onSendMessage);
  const canSend = !isLoading && inputText.trim() !== "";

  function handleSubmit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (!canSend) return;
    // Sent exactly as typed; the field empties without waiting for the turn.
    void onSendMessage(inputText, "text");
    setInputText("");
  }

  const micLook = isRecording
    ? "bg-red-600 hover:bg-red-500 text-white"
    : "bg-slate-700 hover:bg-slate-600 text-slate-200";

  return (
    <div className="border-t border-slate-700 bg-slate-900 px-4 md:px-8 py-4">
      <form className="flex gap-2" onSubmit={handleSubmit}>
        {/* min-w-0: the field gives up width first, so both buttons stay in view. */}
        <input
          type="text"
          value={inputText}
          onChange={(event) => setInputText(event.target.value)}
          placeholder="Type your message or use voice input..."
          className="zorvin-input flex-1 min-w-0"
          disabled={isLoading || isRecording}
        />
        <button
          type="button"
          onClick={toggleRecording}
          disabled={isLoading}
          title={isRecording ? "Stop recording" : "Start recording"}
          className={`p-2 rounded-lg transition-all ${micLook} disabled:opacity-50 disabled:cursor-not-allowed`}
        >
          {isRecording ? <Square className="w-5 h-5" /> : <Mic className="w-5 h-5" />}
        </button>
        <button
          type="submit"
          aria-label="Send"
          disabled={!canSend}
          className="zorvin-button flex items-center gap-2 disabled:opacity-50 disabled:cursor-not-allowed"
        >
          <Send className="w-4 h-4" />
          <span className="hidden sm:inline">Send</span>
        </button>
      </form>
    </div>
  );
});
