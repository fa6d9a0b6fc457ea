// Streams a long reply through the real conversation controller into a long
// conversation, with a 60 Hz frame scheduler, and counts what reaches the
// renderer and the storage. Prints "name: value" lines.

import { relayLine } from "../src/chat/sseFixtures";
import { createConversation } from "../src/conversation/conversation";
import { HistoryStorageKey, type StorageLike } from "../src/conversation/storage";

const Pieces = 2048;
const PiecesPerSecond = 2000;
const FrameMs = 1000 / 60;
const EarlierMessages = 200;

class CountingStorage implements StorageLike {
  private map = new Map<string, string>();
  writes = 0;
  getItem(key: string) {
    return this.map.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.writes++;
    this.map.set(key, value);
  }
  removeItem(key: string) {
    this.writes++;
    this.map.delete(key);
  }
}

function earlierHistory(): string {
  const messages = [];
  for (let i = 0; i < EarlierMessages; i++) {
    const user = i % 2 === 0;
    messages.push({
      id: `msg-${1_700_000_000_000 + i}${user ? "" : "-ai"}`,
      content: (user ? "A question about something, " : "An answer with **Markdown**, ").repeat(8),
      role: user ? "user" : "assistant",
      timestamp: new Date(1_700_000_000_000 + i * 1000).toISOString(),
      ...(user ? { metadata: { source: "text" } } : {}),
    });
  }
  return JSON.stringify(messages);
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const pieceText = (i: number) => `tok${i} `;

/** A body that releases the pieces on schedule; reports when its last byte went out. */
function pacedBody(onLastByte: (at: number) => void) {
  const encoder = new TextEncoder();
  const start = performance.now();
  let sent = 0;
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      for (;;) {
        const due = Math.min(Pieces, Math.floor(((performance.now() - start) * PiecesPerSecond) / 1000) + 1);
        if (due > sent) {
          let chunk = "";
          for (; sent < due; sent++) chunk += relayLine(pieceText(sent));
          controller.enqueue(encoder.encode(chunk));
          if (sent === Pieces) {
            onLastByte(performance.now());
            controller.close();
          }
          return;
        }
        await sleep(1);
      }
    },
  });
}

/**
 * 60 Hz frames: each tick runs the callbacks queued for it, then paints. The
 * thinking row animates during a reply, so every tick of the turn is a
 * rendered frame; `sample` closes the frame's counts.
 */
function frameLoop(sample: () => void) {
  let queue: (() => void)[] = [];
  let running = true;
  let ticks = 0;
  const start = performance.now();
  (async () => {
    for (let n = 1; running; n++) {
      await sleep(Math.max(0, start + n * FrameMs - performance.now()));
      const due = queue;
      queue = [];
      for (const cb of due) cb();
      ticks++;
      sample();
    }
  })();
  return {
    schedule: (cb: () => void) => void queue.push(cb),
    ticks: () => ticks,
    stop: () => void (running = false),
  };
}

async function engineRun() {
  const storage = new CountingStorage();
  storage.setItem(HistoryStorageKey, earlierHistory());
  let updates = 0;
  let counted = { updates: 0, writes: 0 };
  const perFrame: { updates: number; writes: number }[] = [];
  const frames = frameLoop(() => {
    perFrame.push({ updates: updates - counted.updates, writes: storage.writes - counted.writes });
    counted = { updates, writes: storage.writes };
  });
  let lastByteAt = 0;
  const c = createConversation({
    storage: () => storage,
    scheduleFrame: frames.schedule,
    isDesktopHost: () => false,
    fetch: async () => new Response(pacedBody((at) => (lastByteAt = at)), { status: 200 }),
  });
  await c.loadStoredState();

  let finalAt = 0;
  const expected = Array.from({ length: Pieces }, (_, i) => pieceText(i)).join("");
  c.subscribe(() => {
    updates++;
    const s = c.getState();
    if (!finalAt && !s.isLoading && s.messages.at(-1)?.content === expected) finalAt = performance.now();
  });
  await sleep(2 * FrameMs);
  const firstTick = frames.ticks();
  counted = { updates, writes: (storage.writes = 0) };
  perFrame.length = 0;
  await c.sendMessage("Write me something long");
  const turnTicks = frames.ticks() - firstTick + 1; // the tick that paints the final state
  await sleep(3 * FrameMs); // the frames after the turn: any write still owed
  frames.stop();
  if (!finalAt) throw new Error("the reply did not land complete");
  return {
    rendered: turnTicks,
    changed: perFrame.filter((f) => f.updates > 0).length,
    updates,
    writes: storage.writes,
    maxWritesPerFrame: Math.max(...perFrame.map((f) => f.writes)),
    lastByteToFinal: finalAt - lastByteAt,
  };
}

/** The naive way: every piece appended to a string, the history written per piece. */
async function baselineRun() {
  const storage = new CountingStorage();
  const history = JSON.parse(earlierHistory()) as { content: string }[];
  history.push({ content: "" });
  let reply = "";
  let updates = 0;
  const started = performance.now();
  const reader = pacedBody(() => {}).getReader();
  const decoder = new TextDecoder();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (const line of decoder.decode(value, { stream: true }).split("\n")) {
      if (!line.startsWith("data: ")) continue;
      reply += JSON.parse(line.slice(6)).delta.text;
      history[history.length - 1].content = reply;
      updates++;
      storage.setItem(HistoryStorageKey, JSON.stringify(history));
    }
  }
  return { updates, writes: storage.writes, ms: performance.now() - started };
}

const engine = await engineRun();
const baseline = await baselineRun();
const out = (name: string, value: number) => console.log(`${name}: ${Number.isInteger(value) ? value : value.toFixed(2)}`);
out("page_engine_rendered_frames", engine.rendered);
out("page_engine_frames_with_changes", engine.changed);
out("page_engine_state_updates", engine.updates);
out("page_engine_storage_writes", engine.writes);
out("page_engine_max_writes_in_one_frame", engine.maxWritesPerFrame);
out("page_engine_last_byte_to_final_state_ms", engine.lastByteToFinal);
out("page_engine_baseline_state_updates", baseline.updates);
out("page_engine_baseline_storage_writes", baseline.writes);
out("page_engine_writes_vs_baseline", engine.writes / baseline.writes);
// The counts do not depend on the machine's load: missing them is a fault. The
// delay is wall-clock time, reported against its target of one frame.
const countsMet = engine.writes <= engine.rendered && engine.maxWritesPerFrame <= 1;
const met = countsMet && engine.lastByteToFinal <= FrameMs;
out("page_engine_last_byte_to_final_state_ms_target", FrameMs);
out("page_engine_targets_met", met ? 1 : 0);
if (!countsMet) process.exitCode = 1;
