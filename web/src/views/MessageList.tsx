import { memo, useCallback, useEffect, useState, useSyncExternalStore, type RefObject } from "react";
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
// had, so a frame lays out the blocks, not every row, and a new record renders
// only the last block again. Blocks are skipped only once the list has been
// laid out whole: each then has its real size, and the scroll to the end lands
// where it aims. Each block spaces its rows as the list does, so the page
// looks the same.
export const RowsPerBlock = 64;
const BlockClasses = "space-y-4 [contain-intrinsic-size:auto_448rem]";
const SkippedBlockClasses = `${BlockClasses} [content-visibility:auto]`;

/** True from the second frame after the list first has rows. */
function useLaidOut(hasRows: boolean): boolean {
  const [laidOut, setLaidOut] = useState(false);
  useEffect(() => {
    if (!hasRows || laidOut || typeof requestAnimationFrame !== "function") return;
    let frame = requestAnimationFrame(() => (frame = requestAnimationFrame(() => setLaidOut(true))));
    return () => cancelAnimationFrame(frame);
  }, [hasRows, laidOut]);
  return laidOut;
}

const MessageRows = memo(function MessageRows({
  messages,
  desktop,
  onSendMessage,
}: Pick<MessageListProps, "messages" | "desktop" | "onSendMessage">) {
  const ids = useSyncExternalStore(messages.subscribeIds, messages.ids, messages.ids);
  const skip = useLaidOut(ids.length > 0);
  if (ids.length === 0) return <EmptyState desktop={desktop} onSendMessage={onSendMessage} />;
  const blocks = [];
  for (let start = 0; start < ids.length; start += RowsPerBlock) {
    blocks.push(<MessageBlock key={start} ids={ids} start={start} skip={skip} messages={messages} />);
  }
  return blocks;
});

interface BlockProps {
  ids: readonly string[];
  start: number;
  /** Skipped while out of view. */
  skip: boolean;
  messages: MessageStore;
}

const sameRows = (a: BlockProps, b: BlockProps) => {
  if (a.messages !== b.messages || a.start !== b.start || a.skip !== b.skip) return false;
  for (let i = a.start; i < a.start + RowsPerBlock; i++) if (a.ids[i] !== b.ids[i]) return false;
  return true;
};

const MessageBlock = memo(function MessageBlock({ ids, start, skip, messages }: BlockProps) {
  return (
    <div className={skip ? SkippedBlockClasses : BlockClasses}>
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
