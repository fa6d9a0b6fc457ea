import type { RefObject } from "react";
import type { ChatMessage } from "../conversation/types";
import type { SendMessage } from "../voice/recorder";
import { EmptyState } from "./EmptyState";
import { MessageBubble } from "./MessageBubble";
import { ThinkingRow } from "./ThinkingRow";

interface MessageListProps {
  messages: ChatMessage[];
  isLoading: boolean;
  desktop: boolean;
  onSendMessage: SendMessage;
  scrollAnchor: RefObject<HTMLDivElement | null>;
}

export function MessageList({ messages, isLoading, desktop, onSendMessage, scrollAnchor }: MessageListProps) {
  return (
    <div className="flex-1 overflow-y-auto px-4 md:px-8 py-6 space-y-4">
      {messages.length === 0 ? (
        <EmptyState desktop={desktop} onSendMessage={onSendMessage} />
      ) : (
        messages.map((message) => <MessageBubble key={message.id} message={message} />)
      )}
      {isLoading && <ThinkingRow />}
      <div ref={scrollAnchor} />
    </div>
  );
}
