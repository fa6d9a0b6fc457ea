// Streamed replies land once per rendered frame, and the history is written at
// most once per frame: pieces that arrive between two frames are applied
// together, and a change made after this frame's write is written with the next.
// A frame's write is made in a task of its own right after the frame, so that
// no task holds both the frame's rendering and a write; a change between frames
// is written at once, as that of the frame that follows. A write of a long
// history costs more than a frame (and the storage costs the page about as
// much again afterwards): then the next write waits until WriteSpacing times
// its cost has passed, so the stream keeps its frame rate and the stored
// history is at most that far behind. A write that costs less than
// CheapWriteMs is never held back. A write that made several storage writes (a
// search for what the storage still takes) is charged the cost of one of them:
// the next write makes one again.

import type { ChatMessage } from "../chat/messages";

/** Milliseconds; a write cheaper than this is made with every frame. */
export const CheapWriteMs = 4;
export const WriteSpacing = 12;

/** A reply being streamed into its placeholder. */
export interface Reply {
  id: string;
  text: string;
}

export interface ReplyFramesHost {
  /** Runs a callback at the next rendered frame. */
  scheduleFrame(callback: () => void): void;
  /** Makes one state change that lands the pending texts (through `take`). */
  land(): void;
  /** Writes the whole history as it stands now; returns how many storage writes that took (one when nothing is returned). */
  write(): number | void;
  /** Milliseconds, for the cost of a write; performance.now by default. */
  clock?: () => number;
  /** Runs a callback in a task of its own; setTimeout by default. */
  defer?: (callback: () => void) => void;
}

export interface ReplyFrames {
  /** The reply's text has grown (or been emptied): it lands with the next frame. */
  queue(reply: Reply): void;
  hasPending(): boolean;
  /** The list with every pending text applied (the same list when none changes it). */
  take(messages: ChatMessage[]): ChatMessage[];
  /** From now on every change of the list is written. */
  startHistory(): void;
  /** The list changed: written now, or with a later frame when this frame has written already or a write is held back. */
  historyChanged(): void;
  /** Forgets a write still due (the history has just been removed). */
  dropHistoryWrite(): void;
  /** Lands pending texts and writes a due history now (e.g. when the page is being hidden). */
  flush(): void;
}

export function createReplyFrames(host: ReplyFramesHost): ReplyFrames {
  const clock = host.clock ?? (() => performance.now());
  const defer = host.defer ?? ((callback: () => void) => void setTimeout(callback, 0));
  const pending = new Set<Reply>();
  let frameQueued = false;
  let wroteThisFrame = false;
  let historyDirty = false;
  let historyLoaded = false;
  let inFrame = false;
  let nextWriteAt = -Infinity;
  let lastWriteCostly = false;
  let writeDeferred = false;

  const writeDue = () => !wroteThisFrame && clock() >= nextWriteAt;

  function queueFrame(): void {
    if (frameQueued) return;
    frameQueued = true;
    host.scheduleFrame(onFrame);
  }

  function onFrame(): void {
    frameQueued = false;
    inFrame = true;
    try {
      if (pending.size > 0) host.land();
      if (historyDirty && writeDue()) deferWrite();
    } finally {
      inFrame = false;
      // Writes from here on belong to the next frame.
      wroteThisFrame = false;
      if (historyDirty) queueFrame();
    }
  }

  // The frame's write, made right after it; what changes before it runs is written with it.
  function deferWrite(): void {
    wroteThisFrame = true;
    if (writeDeferred) return;
    writeDeferred = true;
    defer(() => {
      writeDeferred = false;
      if (historyDirty) writeHistory(true);
    });
  }

  function writeHistory(forFrameBefore = false): void {
    historyDirty = false;
    if (!forFrameBefore) {
      // A write between frames is the write of the frame that follows.
      wroteThisFrame = true;
      queueFrame();
    }
    const started = clock();
    let writes: number | void = 1;
    try {
      writes = host.write();
    } finally {
      const ended = clock();
      const cost = (ended - started) / Math.max(1, writes ?? 1);
      lastWriteCostly = cost >= CheapWriteMs;
      nextWriteAt = lastWriteCostly ? ended + WriteSpacing * cost : -Infinity;
    }
  }

  return {
    queue(reply) {
      pending.add(reply);
      queueFrame();
    },
    hasPending: () => pending.size > 0,
    take(messages) {
      let next = messages;
      for (const reply of pending) {
        // The reply is nearly always the last record.
        for (let i = next.length - 1; i >= 0; i--) {
          if (next[i].id !== reply.id) continue;
          if (next[i].content !== reply.text) {
            if (next === messages) next = messages.slice();
            next[i] = { ...next[i], content: reply.text };
          }
          break;
        }
      }
      pending.clear();
      return next;
    },
    startHistory() {
      historyLoaded = true;
    },
    historyChanged() {
      if (!historyLoaded) return;
      historyDirty = true;
      if (!writeDue()) queueFrame();
      else if (inFrame) deferWrite();
      else writeHistory();
    },
    dropHistoryWrite() {
      historyDirty = false;
    },
    flush() {
      if (pending.size > 0) host.land();
      if (historyDirty) writeHistory();
    },
  };
}
