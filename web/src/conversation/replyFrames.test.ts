import { describe, expect, it } from "vitest";
import { CheapWriteMs, createReplyFrames, WriteSpacing, type Reply } from "./replyFrames";
import type { ChatMessage } from "../chat/messages";

const record = (id: string, content = ""): ChatMessage => ({ id, content, role: "assistant", timestamp: "t" });

/** The frames over a list of records, with a clock that a write advances by its cost. */
function frames(writeCost = 0, storageWrites = () => 1) {
  let list = [record("msg-1"), record("msg-2-ai")];
  const queue: (() => void)[] = [];
  const tasks: (() => void)[] = [];
  const log: string[] = [];
  let now = 0;
  const f = createReplyFrames({
    scheduleFrame: (callback) => void queue.push(callback),
    land() {
      const next = f.take(list);
      log.push("land");
      if (next !== list) {
        list = next;
        f.historyChanged();
      }
    },
    write() {
      const writes = storageWrites();
      now += writeCost * writes;
      log.push(`write ${list.map((m) => m.content).join("|")}`);
      return writes;
    },
    clock: () => now,
    defer: (callback) => void tasks.push(callback),
  });
  f.startHistory();
  const t = {
    f,
    log,
    list: () => list,
    /** Runs the frame that is due, `ms` after the last, then the tasks it left. */
    frame(ms = 16) {
      now += ms;
      queue.splice(0).forEach((callback) => callback());
      t.afterFrame?.(log.length);
      tasks.splice(0).forEach((callback) => callback());
    },
    afterFrame: undefined as ((logLength: number) => void) | undefined,
    pendingFrames: () => queue.length,
    now: () => now,
  };
  return t;
}

describe("reply frames", () => {
  it("lands pieces of two frames' worth once per frame, with one history write each", () => {
    const t = frames();
    const reply: Reply = { id: "msg-2-ai", text: "" };
    const first = t.list()[0];
    for (const piece of ["a", "b", "c"]) {
      reply.text += piece;
      t.f.queue(reply);
    }
    expect(t.log).toEqual([]); // nothing before the frame
    t.frame();
    expect(t.log).toEqual(["land", "write |abc"]);
    expect(t.list()[0]).toBe(first); // the other record is untouched

    // A change between frames is written at once; that write is the one of the
    // frame that follows, so what lands in that frame is written with the next.
    t.f.historyChanged();
    expect(t.log.slice(2)).toEqual(["write |abc"]);
    reply.text += "d";
    t.f.queue(reply);
    t.frame();
    expect(t.log.slice(3)).toEqual(["land"]);
    t.frame();
    expect(t.log.slice(4)).toEqual(["write |abcd"]);
    t.frame();
    expect(t.pendingFrames()).toBe(0);
  });

  it("leaves the list as it is for a reply whose record is gone", () => {
    const t = frames();
    const before = t.list();
    t.f.queue({ id: "msg-9-ai", text: "late" });
    t.frame();
    expect(t.list()).toBe(before);
    expect(t.log).toEqual(["land"]);
  });

  it.each([
    ["a cheap write is made with every frame", CheapWriteMs - 1, 16],
    // The next write waits WriteSpacing times the cost, then comes with the first frame after that.
    ["a costly write holds the next back by a multiple of its cost", 20, WriteSpacing * 20],
  ])("%s", (_name, cost, gap) => {
    const t = frames(cost);
    const reply: Reply = { id: "msg-2-ai", text: "" };
    const writtenAt: number[] = [];
    for (let i = 0; writtenAt.length < 3 && i < 100; i++) {
      reply.text += `${i}`;
      t.f.queue(reply);
      const before = t.log.length;
      t.frame();
      if (t.log.slice(before).some((l) => l.startsWith("write"))) writtenAt.push(t.now());
    }
    // From the end of one write to the start of the next.
    const gaps = writtenAt.slice(1).map((at, i) => at - cost - writtenAt[i]);
    expect(gaps).toHaveLength(2);
    for (const g of gaps) {
      expect(g).toBeGreaterThanOrEqual(gap);
      expect(g).toBeLessThan(gap + 16);
    }
  });

  it.each([
    // A cheap write is made for every frame, a costly one held back.
    ["cheap", CheapWriteMs - 1, 40],
    ["costly", 20, 3],
  ])("makes a %s write in a task of its own after the frame that lands the text", (_name, cost, writes) => {
    const t = frames(cost);
    const reply: Reply = { id: "msg-2-ai", text: "start" };
    let frameStart = 0;
    const writesInFrames: string[] = [];
    t.afterFrame = (n) => writesInFrames.push(...t.log.slice(frameStart, n).filter((l) => l.startsWith("write")));
    for (let i = 0; i < 40; i++) {
      reply.text += `${i % 10}`;
      t.f.queue(reply);
      frameStart = t.log.length;
      t.frame();
    }
    expect(writesInFrames).toEqual([]);
    expect(t.log.filter((l) => l.startsWith("write")).length).toBeGreaterThanOrEqual(writes);
    expect(t.log.at(-1)).toMatch(/^(land|write)/);
  });

  it("holds the write after a search of many storage writes back by the cost of one", () => {
    // The first write searches what the storage still takes (twenty writes); later ones make one.
    let searched = false;
    const t = frames(20, () => (searched ? 1 : ((searched = true), 20)));
    const reply: Reply = { id: "msg-2-ai", text: "over" };
    t.f.queue(reply);
    t.frame();
    const writtenAt = () => t.log.filter((l) => l.startsWith("write")).length;
    const end = t.now();
    reply.text = "next";
    t.f.queue(reply);
    while (writtenAt() < 2 && t.now() - end < 60_000) t.frame();
    // Twelve times one write's cost (and a frame), not twelve times the search's.
    expect(t.now() - end).toBeLessThanOrEqual(WriteSpacing * 20 + 16 + 20);
  });

  it("writes a held-back change with a later frame, and flush writes it at once", () => {
    const t = frames(20);
    const reply: Reply = { id: "msg-2-ai", text: "one" };
    t.f.queue(reply);
    t.frame();
    reply.text = "two";
    t.f.queue(reply);
    t.frame();
    const writes = () => t.log.filter((l) => l.startsWith("write"));
    expect(writes()).toEqual(["write |one"]); // "two" is held back
    // Without further pieces the frames go on until it is written.
    for (let i = 0; i < 20 && t.pendingFrames() > 0; i++) t.frame();
    expect(writes()).toEqual(["write |one", "write |two"]);

    reply.text = "three";
    t.f.queue(reply);
    t.f.flush();
    expect(t.log.slice(-2)).toEqual(["land", "write |three"]);
  });
});
