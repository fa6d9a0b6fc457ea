import { expect, it } from "vitest";
import { createMessageStore } from "./messageStore";
import type { ChatMessage } from "../chat/messages";

const record = (id: string, content = ""): ChatMessage => ({ id, content, role: "assistant", timestamp: "t" });

function source(initial: ChatMessage[]) {
  let list = initial;
  const listeners = new Set<() => void>();
  return {
    messages: () => list,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(next: ChatMessage[]) {
      list = next;
      for (const listener of [...listeners]) listener();
    },
    listeners,
  };
}

it("tells only the changed record's listeners of a streamed frame, and the list's of a new record", () => {
  const s = source([record("a"), record("b", "x")]);
  const store = createMessageStore(s);
  const heard: string[] = [];
  const stops = [
    store.subscribeIds(() => heard.push("ids")),
    ...["a", "b", "c"].map((id) => store.subscribeMessage(id, () => heard.push(id))),
  ];
  const ids = store.ids();
  expect(ids).toEqual(["a", "b"]);

  s.set([s.messages()[0], record("b", "xy")]);
  expect(heard).toEqual(["b"]);
  expect(store.ids()).toBe(ids);
  expect(store.message("b")?.content).toBe("xy");

  heard.length = 0;
  s.set([...s.messages(), record("c")]);
  expect(heard).toEqual(["ids", "c"]);
  expect(store.ids()).toEqual(["a", "b", "c"]);

  heard.length = 0;
  s.set([s.messages()[0], s.messages()[2]]); // "b" taken off
  expect(heard.sort()).toEqual(["b", "ids"]);
  expect(store.message("b")).toBeUndefined();

  for (const stop of stops) stop();
  expect(s.listeners.size).toBe(0);
  // Not followed any more, yet a read still catches up.
  s.set([record("d")]);
  expect(heard).toHaveLength(2);
  expect(store.ids()).toEqual(["d"]);
});
