import { memo, useCallback, useEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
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
  const list = useRef<HTMLDivElement>(null);
  const [watcher] = useState(() => createBlockWatcher(list));
  useEffect(() => () => watcher?.close(), [watcher]);
  return (
    <div ref={list} className="flex-1 overflow-y-auto px-4 md:px-8 py-6 space-y-4">
      <MessageRows messages={messages} desktop={desktop} onSendMessage={onSendMessage} watcher={watcher} />
      {isLoading && <ThinkingRow />}
      <div ref={scrollAnchor} />
    </div>
  );
});

// The rows go in blocks of a fixed number, by position, so a new record renders
// only the last block again. A block more than a screen away from the visible
// part of the list is held as an empty box of the height it had when it was
// last shown: every node of a long conversation costs the page on every frame
// (style, layout and the collector's tracing), so only the blocks near the view
// keep theirs. Every block is shown, and so measured, before it is first held,
// so the scroll to the end lands where it aims and the scrollbar is true. Each
// block spaces its rows as the list does, so the page looks the same.
export const RowsPerBlock = 64;
const BlockClasses = "space-y-4";
// The band around the visible part in which blocks keep their rows.
const NearMargin = "100% 0px";

/** Tells each block whether it is near the view, and its height when it is not. */
export interface BlockWatcher {
  watch(element: Element, onChange: (farHeight: number | null) => void): () => void;
  close(): void;
}

function createBlockWatcher(root: RefObject<HTMLElement | null>): BlockWatcher | null {
  if (typeof IntersectionObserver !== "function") return null;
  const callbacks = new Map<Element, (farHeight: number | null) => void>();
  let observer: IntersectionObserver | null = null;
  const onEntries = (entries: IntersectionObserverEntry[]) => {
    for (const entry of entries) {
      // A block with no height has not been laid out: it is not held.
      const height = entry.boundingClientRect.height;
      callbacks.get(entry.target)?.(entry.isIntersecting || height === 0 ? null : height);
    }
  };
  return {
    watch(element, onChange) {
      observer ??= new IntersectionObserver(onEntries, { root: root.current, rootMargin: NearMargin });
      callbacks.set(element, onChange);
      observer.observe(element);
      return () => {
        callbacks.delete(element);
        observer?.unobserve(element);
      };
    },
    close() {
      observer?.disconnect();
      observer = null;
      callbacks.clear();
    },
  };
}

const MessageRows = memo(function MessageRows({
  messages,
  desktop,
  onSendMessage,
  watcher,
}: Pick<MessageListProps, "messages" | "desktop" | "onSendMessage"> & { watcher: BlockWatcher | null }) {
  const ids = useSyncExternalStore(messages.subscribeIds, messages.ids, messages.ids);
  if (ids.length === 0) return <EmptyState desktop={desktop} onSendMessage={onSendMessage} />;
  const blocks = [];
  for (let start = 0; start < ids.length; start += RowsPerBlock) {
    blocks.push(<MessageBlock key={start} ids={ids} start={start} watcher={watcher} messages={messages} />);
  }
  return blocks;
});

interface BlockProps {
  ids: readonly string[];
  start: number;
  watcher: BlockWatcher | null;
  messages: MessageStore;
}

const sameRows = (a: BlockProps, b: BlockProps) => {
  if (a.messages !== b.messages || a.start !== b.start || a.watcher !== b.watcher) return false;
  for (let i = a.start; i < a.start + RowsPerBlock; i++) if (a.ids[i] !== b.ids[i]) return false;
  return true;
};

const MessageBlock = memo(function MessageBlock({ ids, start, watcher, messages }: BlockProps) {
  const element = useRef<HTMLDivElement>(null);
  const rows = ids.slice(start, start + RowsPerBlock);
  const rowsKey = rows.join("\n");
  // The height the block is held at while far from the view; null while shown.
  const [farHeight, setFarHeight] = useState<number | null>(null);
  // Other rows in the block: shown, to be measured again.
  const [shownKey, setShownKey] = useState(rowsKey);
  if (shownKey !== rowsKey) {
    setShownKey(rowsKey);
    setFarHeight(null);
  }
  // Watched anew when the rows change, so that their height is reported again.
  useEffect(() => {
    if (!watcher || !element.current) return;
    return watcher.watch(element.current, setFarHeight);
  }, [watcher, rowsKey]);
  if (farHeight !== null) return <div ref={element} style={{ height: farHeight }} />;
  return (
    <div ref={element} className={BlockClasses}>
      {rows.map((id) => (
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
