import { memo, useCallback, useSyncExternalStore, type RefObject } from "react";
import type { MessageStore } from "../conversation/messageStore";
import type { SendMessage } from "../voice/recorder";
import { EmptyState } from "./EmptyState";
import { MessageBubble } from "./MessageBubble";
import { ThinkingRow } from "./ThinkingRow";

interface MessageListProps {
  messages: MessageStore;
  isLoading: boolean;
  desktop: boolean;
  onSendMessage: SendMessage;
  scrollAnchor: RefObject<HTMLDivElement | null>;
}

// A streamed frame changes one record: only its row renders again, not the list.
export const MessageList = memo(function MessageList({ messages, isLoading, desktop, onSendMessage, scrollAnchor }: MessageListProps) {
  return (
    <div className="flex-1 overflow-y-auto px-4 md:px-8 py-6 space-y-4">
      <MessageRows messages={messages} desktop={desktop} onSendMessage={onSendMessage} />
      {isLoading && <ThinkingRow />}
      <div ref={scrollAnchor} />
    </div>
  );
});

// The rows go in blocks of a fixed number, by position. A block out of view is
// neither laid out nor painted (content-visibility) and keeps the size it last
// had in view (one never shown counts as 448rem), so a frame lays out the
// blocks, not every row, and a new record renders only the last block again.
// Each block spaces its rows as the list does, so the page looks the same.
export const RowsPerBlock = 64;
const BlockClasses = "space-y-4 [content-visibility:auto] [contain-intrinsic-size:auto_448rem]";

const MessageRows = memo(function MessageRows({
  messages,
  desktop,
  onSendMessage,
}: Pick<MessageListProps, "messages" | "desktop" | "onSendMessage">) {
  const ids = useSyncExternalStore(messages.subscribeIds, messages.ids, messages.ids);
  if (ids.length === 0) return <EmptyState desktop={desktop} onSendMessage={onSendMessage} />;
  const blocks = [];
  for (let start = Math.max(0, ids.length - 128) - (Math.max(0, ids.length - 128) % RowsPerBlock); start < ids.length; start += RowsPerBlock) {
    blocks.push(<MessageBlock key={start} ids={ids} start={start} messages={messages} />);
  }
  return blocks;
});

interface BlockProps {
  ids: readonly string[];
  start: number;
  messages: MessageStore;
}

const sameRows = (a: BlockProps, b: BlockProps) => {
  if (a.messages !== b.messages || a.start !== b.start) return false;
  for (let i = a.start; i < a.start + RowsPerBlock; i++) if (a.ids[i] !== b.ids[i]) return false;
  return true;
};

const MessageBlock = memo(function MessageBlock({ ids, start, messages }: BlockProps) {
  return (
    <div className={BlockClasses}>
      {ids.slice(start, start + RowsPerBlock).map((id) => (
        <MessageRow key={id} id={id} messages={messages} />
      ))}
    </div>
  );
}, sameRows);

const MessageRow = memo(function MessageRow({ id, messages }: { id: string; messages: MessageStore }) {
  const subscribe = useCallback((listener: () => void) => messages.subscribeMessage(id, listener), [messages, id]);
  const read = useCallback(() => messages.message(id), [messages, id]);
  const message = useSyncExternalStore(subscribe, read, read);
  return message ? <MessageBubble message={message} /> : null;
});
