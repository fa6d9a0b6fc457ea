// @vitest-environment jsdom
import { createRef } from "react";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { createMessageStore } from "../conversation/messageStore";
import type { ChatMessage } from "../chat/messages";
import { BlockClasses, MessageList, RowsPerBlock } from "./MessageList";
import { followListLayout, MeasureEvent } from "./listLayout";

// Each bubble that renders says so.
const rendered: string[] = [];
vi.mock("./MessageBubble", () => ({
  MessageBubble: ({ message }: { message: ChatMessage }) => {
    rendered.push(message.id);
    return <p data-id={message.id}>{message.content}</p>;
  },
}));

afterEach(cleanup);

const record = (i: number, content = `m${i}`): ChatMessage => ({ id: `msg-${i}`, content, role: "user", timestamp: "t" });

function setup(count: number) {
  let list = Array.from({ length: count }, (_, i) => record(i));
  const listeners = new Set<() => void>();
  const messages = createMessageStore({
    messages: () => list,
    subscribe: (listener) => (listeners.add(listener), () => listeners.delete(listener)),
  });
  const set = (next: ChatMessage[]) =>
    act(() => {
      list = next;
      listeners.forEach((listener) => listener());
    });
  const view = render(
    <MessageList messages={messages} isLoading={true} desktop={false} onSendMessage={async () => {}} scrollAnchor={createRef()} />,
  );
  return { view, set, list: () => list };
}

it("renders only the changed bubble for a streamed frame, and only the last block for a new message", () => {
  const count = RowsPerBlock * 4 + 3;
  const t = setup(count);
  const root = t.view.container.firstElementChild!;
  const ids = () => [...root.querySelectorAll("[data-id]")].map((e) => e.getAttribute("data-id"));
  expect(ids()).toEqual(t.list().map((m) => m.id));
  // Blocks of rows, then the thinking row and the anchor.
  expect([...root.children].map((c) => c.children.length)).toEqual([...Array(4).fill(RowsPerBlock), 3, 2, 0]);
  expect(root.children[5].textContent).toBe("Thinking...");

  rendered.length = 0;
  const streamed = t.list().slice();
  streamed[count - 1] = record(count - 1, "grown");
  t.set(streamed);
  expect(rendered).toEqual([`msg-${count - 1}`]);
  expect(root.querySelector(`[data-id="msg-${count - 1}"]`)!.textContent).toBe("grown");

  rendered.length = 0;
  t.set([...t.list(), record(count)]);
  expect(rendered).toEqual([`msg-${count}`]);
  expect(ids()).toHaveLength(count + 1);

  // Taking a record off the middle moves the later rows up.
  t.set(t.list().filter((m) => m.id !== "msg-5"));
  expect(ids()).toEqual(t.list().map((m) => m.id));

  t.set([]);
  expect(root.textContent).toContain("Start chatting");
});


// The engine's size reports, as the test tells them.
function stubResizeObserver() {
  let report: ((entries: { target: Element; contentRect: { width: number } }[]) => void) | null = null;
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(callback: typeof report) {
        report = callback;
      }
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  return (target: Element, width: number) => act(() => report!([{ target, contentRect: { width } }]));
}

it("lays every block out for one frame when rows first show, when rows move between blocks, and once a new width holds", () => {
  const resize = stubResizeObserver();
  const frames: (() => void)[] = [];
  const timers: (() => void)[] = [];
  const deps = {
    setTimer: (callback: () => void) => timers.push(callback),
    clearTimer: (timer: unknown) => void (timers[(timer as number) - 1] = () => {}),
    requestFrame: (callback: () => void) => frames.push(callback),
    cancelFrame: (frame: unknown) => void (frames[(frame as number) - 1] = () => {}),
    anchorsScrolling: true,
  };
  const runFrames = () => {
    for (let i = 0; i < frames.length; i++) frames[i]();
  };
  try {
    const list = document.createElement("div");
    const stop = followListLayout(list, deps);
    const measuring = () => list.hasAttribute("data-measure");

    list.dispatchEvent(new Event(MeasureEvent));
    expect(measuring()).toBe(true);
    runFrames();
    expect(measuring()).toBe(false);

    // The first width is no change; a new one is waited out, and only the last of several counts.
    resize(list, 800);
    expect(timers).toHaveLength(0);
    resize(list, 700);
    resize(list, 600);
    expect(measuring()).toBe(false);
    timers.forEach((timer) => timer());
    expect(measuring()).toBe(true);
    runFrames();
    expect(measuring()).toBe(false);
    stop();
  } finally {
    vi.unstubAllGlobals();
  }

  // The list asks for it itself: first rows and moved rows, not records added at the end.
  const t = setup(RowsPerBlock + 2);
  const root = t.view.container.firstElementChild!;
  const asked = vi.fn();
  root.addEventListener(MeasureEvent, asked);
  t.set([...t.list(), record(9000)]);
  expect(asked).not.toHaveBeenCalled();
  t.set(t.list().filter((m) => m.id !== "msg-1"));
  expect(asked).toHaveBeenCalledTimes(1);
  // Every row stays in the document, in blocks that the engine skips out of view.
  expect(root.querySelectorAll("[data-id]")).toHaveLength(RowsPerBlock + 2);
  expect([...root.querySelectorAll("[data-block]")].every((block) => block.className === BlockClasses)).toBe(true);
});

// An observer that reports what the test says: which blocks are near the view
// and how tall each one is.
function stubObserver() {
  const watched = new Set<Element>();
  let report: ((entries: IntersectionObserverEntry[]) => void) | null = null;
  class Observer {
    constructor(callback: (entries: IntersectionObserverEntry[]) => void) {
      report = callback;
    }
    observe(element: Element) {
      watched.add(element);
    }
    unobserve(element: Element) {
      watched.delete(element);
    }
    disconnect() {
      watched.clear();
    }
  }
  vi.stubGlobal("IntersectionObserver", Observer);
  const entry = (target: Element, near: boolean, height: number) =>
    ({ target, isIntersecting: near, boundingClientRect: { height } }) as unknown as IntersectionObserverEntry;
  return {
    watched,
    tell: (reports: [Element, boolean, number][]) => act(() => report!(reports.map(([target, near, height]) => entry(target, near, height)))),
  };
}

it("holds a block far from the view as an empty box of its height, and shows it again near the view or when its rows change", () => {
  const observer = stubObserver();
  try {
    const t = setup(RowsPerBlock * 3);
    const root = t.view.container.firstElementChild!;
    const [first, second, third] = [...root.children].slice(0, 3);
    expect(observer.watched).toEqual(new Set([first, second, third]));

    observer.tell([
      [first, false, 5000],
      [second, false, 4000],
      [third, true, 3000],
    ]);
    expect((first as HTMLElement).style.height).toBe("5000px");
    expect(first.childElementCount).toBe(0);
    expect(first.hasAttribute("data-held")).toBe(true);
    expect(second.childElementCount).toBe(0);
    expect(third.childElementCount).toBe(RowsPerBlock);

    // A block that reports no height has not been laid out and is not held;
    // nor is one that holds the focus or an end of the selection.
    observer.tell([[third, false, 0]]);
    expect(third.childElementCount).toBe(RowsPerBlock);
    document.getSelection()!.collapse(third.querySelector("[data-id]")!.firstChild, 1);
    observer.tell([[third, false, 3000]]);
    expect(third.childElementCount).toBe(RowsPerBlock);
    document.getSelection()!.removeAllRanges();

    observer.tell([[first, true, 5000]]);
    expect(first.childElementCount).toBe(RowsPerBlock);
    expect((first as HTMLElement).style.height).toBe("");

    // A record taken off the first block moves a row of the held second block:
    // it shows its new rows, to be measured again, and is watched anew.
    observer.watched.clear();
    t.set(t.list().filter((m) => m.id !== "msg-3"));
    expect(second.childElementCount).toBe(RowsPerBlock);
    expect(second.querySelector("[data-id]")!.getAttribute("data-id")).toBe(`msg-${RowsPerBlock + 1}`);
    expect(observer.watched.has(second)).toBe(true);
  } finally {
    vi.unstubAllGlobals();
  }
});
