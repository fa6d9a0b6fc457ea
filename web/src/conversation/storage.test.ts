import { describe, expect, it } from "vitest";
import { createHistoryStore, HistoryStorageKey, safeStorage } from "./storage";
import type { ChatMessage } from "../chat/messages";

/** A storage that takes a value of at most `limit` characters, counting its writes. */
function limitedStorage(limit: number) {
  const map = new Map<string, string>();
  const t = {
    writes: 0,
    value: () => map.get(HistoryStorageKey) ?? "",
    storage: safeStorage(() => ({
      getItem: (k: string) => map.get(k) ?? null,
      setItem: (k: string, v: string) => {
        t.writes++;
        if (v.length > limit) throw new DOMException("full", "QuotaExceededError");
        map.set(k, v);
      },
      removeItem: (k: string) => void map.delete(k),
    })),
  };
  return t;
}

const message = (i: number, content = `message ${i} ${"x".repeat(i % 7 * 13)}`): ChatMessage => ({
  id: `msg-${1000 + i}`,
  content,
  role: "user",
  timestamp: "2024-01-01T00:00:00.000Z",
  metadata: { source: "text" },
});
const text = (list: ChatMessage[]) => JSON.stringify(list);

describe("history store", () => {
  it("keeps the most of the newest messages that fit at every write, with one write a change after the search", () => {
    const limit = 4000;
    const s = limitedStorage(limit);
    const store = createHistoryStore(s.storage);
    const list = Array.from({ length: 20 }, (_, i) => message(i));
    expect(store.write(list)).toEqual({ kept: "all", writes: 1 });
    // Messages are added and the last one grows, as a streamed reply does.
    let found = 0;
    for (let i = 20; i < 100; i++) {
      list.push(message(i, ""));
      for (const piece of ["a", "bb", "ccc ".repeat(9)]) {
        list[list.length - 1] = message(i, list[list.length - 1].content + piece);
        const { kept, writes } = store.write(list);
        expect(kept).toBe(text(list).length > limit ? "newest" : "all");
        // Once it is known what fits, one storage write a change.
        if (found) expect(writes).toBe(1);
        else if (kept === "newest") found = s.value().length;
        const stored = JSON.parse(s.value()) as ChatMessage[];
        // The newest messages; with one older one more they would be longer
        // than what was found to fit (the kept part does not shrink).
        expect(stored).toEqual(list.slice(list.length - stored.length));
        if (found) expect(text(list.slice(list.length - stored.length - 1)).length).toBeGreaterThan(found);
      }
    }
    expect(found).toBeGreaterThan(0);
  });
});
