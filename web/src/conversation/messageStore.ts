// The message list as the views read it: the ids in list order, and each
// record by its id, each with its own listeners. A streamed frame replaces one
// record; only that record's listeners hear of it, and the id list keeps its
// identity, so the list itself is not rendered again.

import type { ChatMessage } from "../chat/messages";

export interface MessageListSource {
  messages(): readonly ChatMessage[];
  subscribe(listener: () => void): () => void;
}

export interface MessageStore {
  /** The ids in list order; the same array until a record is added, removed or moved. */
  ids(): readonly string[];
  message(id: string): ChatMessage | undefined;
  subscribeIds(listener: () => void): () => void;
  subscribeMessage(id: string, listener: () => void): () => void;
}

export function createMessageStore(source: MessageListSource): MessageStore {
  let list: readonly ChatMessage[] = [];
  let ids: readonly string[] = [];
  let byId = new Map<string, ChatMessage>();
  const idListeners = new Set<() => void>();
  const messageListeners = new Map<string, Set<() => void>>();
  let unsubscribe: (() => void) | null = null;
  let listenerCount = 0;

  /** Catches up with the source; returns the ids whose record changed and whether the id list did. */
  function sync(): { changed: string[]; reordered: boolean } {
    const next = source.messages();
    const changed: string[] = [];
    if (next === list) return { changed, reordered: false };
    let reordered = next.length !== list.length;
    // Records are replaced, never changed in place: an identical record is unchanged.
    for (let i = 0; i < next.length && !reordered; i++) {
      if (next[i] === list[i]) continue;
      if (next[i].id !== list[i].id) reordered = true;
      else {
        byId.set(next[i].id, next[i]);
        changed.push(next[i].id);
      }
    }
    if (reordered) {
      const before = byId;
      // The first of two records with one id is the one shown for it.
      byId = new Map();
      for (let i = next.length - 1; i >= 0; i--) byId.set(next[i].id, next[i]);
      ids = next.map((m) => m.id);
      changed.length = 0;
      for (const [id, message] of before) if (byId.get(id) !== message) changed.push(id);
      for (const [id] of byId) if (!before.has(id)) changed.push(id);
    }
    list = next;
    return { changed, reordered };
  }

  function onSourceChange(): void {
    const { changed, reordered } = sync();
    if (reordered) for (const listener of [...idListeners]) listener();
    for (const id of changed) for (const listener of [...(messageListeners.get(id) ?? [])]) listener();
  }

  // The source is followed only while someone listens; a read catches up first.
  function listen(add: () => void, remove: () => void): () => void {
    add();
    if (listenerCount++ === 0) {
      sync();
      unsubscribe = source.subscribe(onSourceChange);
    }
    let subscribed = true;
    return () => {
      if (!subscribed) return;
      subscribed = false;
      remove();
      if (--listenerCount === 0) {
        unsubscribe?.();
        unsubscribe = null;
      }
    };
  }

  return {
    ids() {
      if (!unsubscribe) sync();
      return ids;
    },
    message(id) {
      if (!unsubscribe) sync();
      return byId.get(id);
    },
    subscribeIds(listener) {
      return listen(
        () => idListeners.add(listener),
        () => idListeners.delete(listener),
      );
    },
    subscribeMessage(id, listener) {
      return listen(
        () => {
          let set = messageListeners.get(id);
          if (!set) messageListeners.set(id, (set = new Set()));
          set.add(listener);
        },
        () => {
          const set = messageListeners.get(id);
          set?.delete(listener);
          if (set?.size === 0) messageListeners.delete(id);
        },
      );
    },
  };
}
