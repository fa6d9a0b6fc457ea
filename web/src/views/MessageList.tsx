import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { flushSync } from "react-dom";
import type { MessageStore } from "../conversation/messageStore";
import type { SendMessage } from "../voice/recorder";
import { EmptyState } from "./EmptyState";
import { MessageBubble } from "./MessageBubble";
import { ThinkingRow } from "./ThinkingRow";
import { followListLayout, MeasureEvent } from "./listLayout";

interface MessageListProps {
  messages: MessageStore;
  isLoading: boolean;
  desktop: boolean;
  onSendMessage: SendMessage;
  scrollAnchor: RefObject<HTMLDivElement | null>;
}

// A streamed frame changes one record: only its row renders again, not the list.
// The list takes the focus when it is clicked (tabIndex -1: no Tab stop), so
// the keys that scroll it keep scrolling it wherever the click landed.
export const MessageList = memo(function MessageList({ messages, isLoading, desktop, onSendMessage, scrollAnchor }: MessageListProps) {
  const list = useRef<HTMLDivElement>(null);
  const ids = useSyncExternalStore(messages.subscribeIds, messages.ids, messages.ids);
  const [watcher] = useState(() => createBlockWatcher(list));
  useEffect(() => {
    if (!list.current) return;
    const stop = followListLayout(list.current, undefined, (blocks) => watcher?.show(blocks));
    // A copy takes every row of the selection: the held blocks in it are shown first.
    const onCopy = () => {
      const selection = document.getSelection();
      if (!watcher || !selection || selection.rangeCount === 0 || !list.current) return;
      const range = selection.getRangeAt(0);
      if (!range.intersectsNode(list.current)) return;
      watcher.show([...list.current.querySelectorAll("[data-held]")].filter((block) => range.intersectsNode(block)));
      // Rows never laid out are left out of a copy (WebKit): every block is laid out first.
      list.current.dispatchEvent(new Event(MeasureEvent));
      void list.current.offsetHeight;
    };
    document.addEventListener("copy", onCopy, true);
    return () => {
      stop();
      document.removeEventListener("copy", onCopy, true);
      watcher?.close();
    };
  }, [watcher]);
  // The first rows, and any change but records added at the end (which moves
  // rows between blocks), have every block laid out before the frame is drawn.
  const shown = useRef<readonly string[]>([]);
  useLayoutEffect(() => {
    const before = shown.current;
    shown.current = ids;
    const appended = before.length > 0 && ids.length >= before.length && before.every((id, i) => ids[i] === id);
    if (ids.length > 0 && !appended) list.current?.dispatchEvent(new Event(MeasureEvent));
  }, [ids]);
  return (
    <div ref={list} tabIndex={-1} className="group flex-1 overflow-y-auto px-4 md:px-8 py-6 space-y-4 outline-none">
      <MessageRows ids={ids} messages={messages} desktop={desktop} onSendMessage={onSendMessage} watcher={watcher} />
      {isLoading && <ThinkingRow />}
      <div ref={scrollAnchor} />
    </div>
  );
});

// The rows go in blocks of a fixed number, by position, so a new record renders
// only the last block again. A block near the view stays in the document but,
// out of view, is neither styled, laid out nor painted (content-visibility)
// and counts at the size it had when it was last laid out; the list lays every
// block out again (`data-measure`) when it first has rows, after each change
// of its width and when rows move between blocks, so that size holds. A block
// further away is held as an empty box of that size: every node of a long
// conversation costs the page on every frame (style, layout and the
// collector's tracing), so only the blocks within a few screens keep theirs. A
// block that holds the selection's ends or the focus is never held, so a
// selection can be extended from far away and the focus stays in place; a
// copy and a jump show the held blocks they reach before the frame is drawn.
// Each block spaces its rows as the list does, so the page looks the same.
// Each row is a layer of its own for painting (positioned, in place): a frame
// in which one row changes paints that row again, not the rows around it.
export const RowsPerBlock = 64;
export const BlockClasses =
  "space-y-4 [content-visibility:auto] [contain-intrinsic-size:auto_448rem] group-data-measure:[content-visibility:visible] [&>*]:relative";
// The band around the visible part in which blocks keep their rows.
const NearMargin = "500% 0px";

/** Tells each block whether it is near the view, and its height when it is not. */
export interface BlockWatcher {
  watch(element: Element, onChange: (farHeight: number | null) => void): () => void;
  /** Shows these held blocks now (before the frame is drawn); they are held again once away from the view. */
  show(elements: readonly Element[]): void;
  close(): void;
}

/** Whether the selection starts or ends in the element, or the focus is in it. */
function holdsSelectionOrFocus(element: Element): boolean {
  const selection = document.getSelection();
  const inside = (node: Node | null | undefined) => !!node && element.contains(node);
  return inside(selection?.anchorNode) || inside(selection?.focusNode) || inside(document.activeElement);
}

function createBlockWatcher(root: RefObject<HTMLElement | null>): BlockWatcher | null {
  if (typeof IntersectionObserver !== "function") return null;
  const callbacks = new Map<Element, (farHeight: number | null) => void>();
  let observer: IntersectionObserver | null = null;
  const onEntries = (entries: IntersectionObserverEntry[]) => {
    for (const entry of entries) {
      // A block with no height has not been laid out: it is not held.
      const height = entry.boundingClientRect.height;
      const near = entry.isIntersecting || height === 0 || holdsSelectionOrFocus(entry.target);
      callbacks.get(entry.target)?.(near ? null : height);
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
    show(elements) {
      const held = elements.filter((element) => callbacks.has(element));
      if (held.length === 0) return;
      flushSync(() => {
        for (const element of held) callbacks.get(element)?.(null);
      });
      // Observed anew, so that the observer reports again where they are.
      requestAnimationFrame(() => {
        for (const element of held) {
          if (!callbacks.has(element)) continue;
          observer?.unobserve(element);
          observer?.observe(element);
        }
      });
    },
    close() {
      observer?.disconnect();
      observer = null;
      callbacks.clear();
    },
  };
}

const MessageRows = memo(function MessageRows({
  ids,
  messages,
  desktop,
  onSendMessage,
  watcher,
}: Pick<MessageListProps, "messages" | "desktop" | "onSendMessage"> & { ids: readonly string[]; watcher: BlockWatcher | null }) {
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
  // Held, it keeps the block's classes: so its size stays the one remembered
  // for the block, which counts when its rows come back while it is skipped.
  if (farHeight !== null) return <div ref={element} data-block="" data-held="" className={BlockClasses} style={{ height: farHeight }} />;
  return (
    <div ref={element} data-block="" className={BlockClasses}>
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
