import { memo } from "react";
import { Bot, Mic, User } from "lucide-react";
import type { ChatMessage } from "../chat/messages";
import { BouncingDots } from "./BouncingDots";
import { MarkdownRenderer } from "./MarkdownRenderer";

// Memoised: while a reply streams only its own bubble renders again.
export const MessageBubble = memo(function MessageBubble({ message }: { message: ChatMessage }) {
  const isUser = message.role === "user";
  return (
    <div className={`flex gap-3 ${isUser ? "justify-end" : "justify-start"}`}>
      {!isUser && (
        <div className="w-8 h-8 rounded-lg bg-slate-700 flex items-center justify-center flex-shrink-0">
          <Bot className="w-5 h-5 text-slate-200" />
        </div>
      )}
      {/* min-w-0 and break-words keep a long word or code line inside a narrow window. */}
      <div className={`max-w-2xl min-w-0 break-words ${isUser ? "zorvin-message-user" : "zorvin-message-ai"}`}>
        {message.metadata?.source === "voice" && (
          <div className="flex items-center gap-2 text-xs text-slate-400 mb-2">
            <Mic className="w-3 h-3" />
            Voice input
          </div>
        )}
        {message.content === "" ? (
          <BouncingDots rowClass="flex gap-1 py-1" dotClass="w-1.5 h-1.5 rounded-full" />
        ) : (
          <div className="text-sm leading-relaxed">
            <MarkdownRenderer content={message.content} />
          </div>
        )}
      </div>
      {isUser && (
        <div className="w-8 h-8 rounded-lg bg-blue-600 flex items-center justify-center flex-shrink-0">
          <User className="w-5 h-5 text-white" />
        </div>
      )}
    </div>
  );
});
