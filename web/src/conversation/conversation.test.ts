import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, it, vi } from "vitest";
import { controlledResponse, providerLine, relayLine, streamResponse } from "../chat/sseFixtures";
import type { FetchLike } from "../chat/streamChat";
import { createConversation, HistoryTrimmedText, HistoryUnsavedText, type ConversationDeps } from "./conversation";
import { HostWaitMs, VaultWaitMs, type KeyTimer } from "./keyStore";
import { createKeyVault, type KeyVault } from "./keyVault";
import { HistoryStorageKey, SettingsStorageKey } from "./storage";
import type { ChatMessage } from "../chat/messages";

const Notice = "\u26A0\uFE0F ";

/** Holds the thread for ms of real time, as a write on a busy machine does. */
const spin = (ms: number) => {
  const end = performance.now() + ms;
  while (performance.now() < end);
};

/**
 * A local storage; `limit` caps the characters of all its keys and values, as
 * a webview's quota does; each write holds the thread for `busyMs`.
 */
function memoryStorage(initial: Record<string, string> = {}, { busyMs = 0, limit = Infinity } = {}) {
  const map = new Map(Object.entries(initial));
  const writes: string[] = [];
  let failing = false;
  const guard = () => {
    if (failing) throw new DOMException("denied", "SecurityError");
  };
  const size = () => [...map].reduce((n, [k, v]) => n + k.length + v.length, 0);
  return {
    map,
    writes,
    fail: (on: boolean) => void (failing = on),
    storage: {
      getItem: (k: string) => (guard(), map.get(k) ?? null),
      setItem: (k: string, v: string) => {
        guard();
        spin(busyMs);
        if (size() - (map.has(k) ? k.length + map.get(k)!.length : 0) + k.length + v.length > limit) {
          throw new DOMException("full", "QuotaExceededError");
        }
        writes.push(`set ${k}`);
        map.set(k, v);
      },
      removeItem: (k: string) => (guard(), writes.push(`remove ${k}`), void map.delete(k)),
    },
  };
}

type Answer = Response | Error | (() => Response);

function fakeFetch(answers: Answer[]) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fetch: FetchLike = async (url, init) => {
    calls.push({ url, init });
    const answer = answers.shift();
    if (answer === undefined) throw new Error("unexpected request");
    if (answer instanceof Error) throw answer;
    return typeof answer === "function" ? answer() : answer;
  };
  return { fetch, calls };
}

/**
 * The host's keyring as the bridge answers it: secrets by provider, or every
 * call refused, left hanging, or held until the test answers it (in any order).
 */
function hostKeyring(behaviour: { refuse?: string; hang?: boolean; hold?: boolean; unsure?: string } = {}) {
  const secrets = new Map<string, string>();
  const calls: string[] = [];
  const held: { call: string; answer(): void }[] = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    if (!["store_key", "read_key", "delete_key"].includes(cmd)) return null;
    const id = String(args.provider);
    calls.push(`${cmd} ${id}`);
    if (behaviour.hang) return new Promise(() => {});
    const run = () => {
      if (behaviour.refuse) throw behaviour.refuse;
      if (cmd === "store_key") {
        secrets.set(id, String(args.key));
        if (behaviour.unsure) throw behaviour.unsure; // it landed, but the host could not tell
        return null;
      }
      if (cmd === "read_key") return secrets.get(id) ?? null;
      return void secrets.delete(id), null;
    };
    if (!behaviour.hold) return run();
    return new Promise((resolve, reject) => {
      held.push({ call: `${cmd} ${id}`, answer: () => { try { resolve(run()); } catch (err) { reject(err); } } });
    });
  });
  /** Answers the held call named `call` (the newest one of that name). */
  const answer = async (call: string) => {
    await vi.waitFor(() => expect(held.map((h) => h.call)).toContain(call));
    const i = held.map((h) => h.call).lastIndexOf(call);
    held.splice(i, 1)[0].answer();
  };
  return { secrets, calls, held, answer, invoke, behaviour };
}
type HostKeyring = ReturnType<typeof hostKeyring>;

/**
 * The key store's wait bounds on the test's clock: none runs out by itself, so
 * a call that answers is always waited for; `stopWaiting` runs out the oldest
 * running bound of a length, once one runs: the call it bounds is not answered
 * by then, and the page stops waiting for it.
 */
function keyWaits() {
  const running: { ms: number; giveUp(): void }[] = [];
  const stop = (bound: (typeof running)[number]) => {
    const i = running.indexOf(bound);
    if (i >= 0) running.splice(i, 1);
  };
  const timer: KeyTimer = (giveUp, ms) => {
    const bound = { ms, giveUp };
    running.push(bound);
    return () => stop(bound);
  };
  const stopWaiting = async (ms: number) => {
    await vi.waitFor(() => expect(running.map((b) => b.ms)).toContain(ms));
    const bound = running.find((b) => b.ms === ms)!;
    stop(bound);
    bound.giveUp();
  };
  return { timer, stopWaiting };
}

const idbs: IDBFactory[] = [];
const newProfileVault = (): KeyVault => {
  const indexedDB = new IDBFactory();
  idbs.push(indexedDB);
  return createKeyVault({ crypto: globalThis.crypto, indexedDB });
};

interface Setup {
  desktop?: boolean;
  /** The desktop host's keyring; a working one by default. */
  host?: HostKeyring;
  store?: ReturnType<typeof memoryStorage>;
  answers?: Answer[];
  vault?: KeyVault;
  now?: () => number;
  /** Leaves the stored state loading (it is awaited by default). */
  loading?: boolean;
}

/** Forty stored user messages of ordinary length. */
const earlierMessages = () =>
  Array.from({ length: 40 }, (_, i) => ({
    id: `msg-${1000 + i}`,
    content: `earlier ${i} ${"x".repeat(60)}`,
    role: "user",
    timestamp: "2024-01-01T00:00:00.000Z",
    metadata: { source: "text" },
  }));

async function setup({
  desktop = false,
  host = hostKeyring(),
  store = memoryStorage(),
  answers = [],
  vault = newProfileVault(),
  now,
  loading = false,
}: Setup = {}) {
  if (desktop) vi.stubGlobal("__ZORVIN_HOST__", { invoke: host.invoke });
  const { fetch, calls } = fakeFetch(answers);
  const frameQueue: (() => void)[] = [];
  // The page's frame clock: a frame is 16 ms after the last, and nothing else
  // moves it, however long the machine takes.
  let clock = 0;
  const tasks: (() => void)[] = [];
  const waits = keyWaits();
  const deps: ConversationDeps = {
    storage: () => store.storage,
    fetch,
    keyVault: () => vault,
    keyTimer: waits.timer,
    now,
    scheduleFrame: (cb) => void frameQueue.push(cb),
    clock: () => clock,
    defer: (cb) => void tasks.push(cb),
    delay: async () => {},
  };
  const c = createConversation(deps);
  const updates: ReturnType<typeof c.getState>[] = [];
  c.subscribe(() => updates.push(c.getState()));
  const loaded = c.loadStoredState();
  if (!loading) await loaded;
  updates.length = 0;
  store.writes.length = 0;
  /** Runs the frame that is due, then the tasks it left. */
  const runFrame = () => {
    clock += 16;
    frameQueue.splice(0).forEach((cb) => cb());
    tasks.splice(0).forEach((cb) => cb());
  };
  /** Runs frames until none is asked for. */
  const settle = () => {
    for (let i = 0; frameQueue.length > 0; i++) {
      if (i > 10) throw new Error("frames keep being asked for");
      runFrame();
    }
  };
  return { c, store, calls, updates, runFrame, settle, frameQueue, vault, host, loaded, stopWaiting: waits.stopWaiting };
}

const withKey = { activeProvider: "groq", apiKeys: { groq: "sk-live" } };
const view = (messages: ChatMessage[]) => messages.map((m) => [m.role, m.content]);
const storedHistory = (store: ReturnType<typeof memoryStorage>) =>
  JSON.parse(store.map.get(HistoryStorageKey) ?? "null") as unknown[] | null;

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("sendMessage", () => {
  it("does nothing for blank text", async () => {
    const t = await setup();
    for (const text of ["", "   ", "\t\n\u00a0\u3000", undefined, 42]) await t.c.sendMessage(text as string);
    expect(t.updates).toEqual([]);
    expect(t.store.writes).toEqual([]);
    expect(t.calls).toEqual([]);
  });

  it("shows and stores the untrimmed user message at once, then streams the relay reply", async () => {
    const t = await setup({ answers: [streamResponse([relayLine("Hel"), relayLine("lo")])] });
    const turn = t.c.sendMessage("  hi there  ", "voice");
    const [user] = t.c.getState().messages;
    expect(user).toMatchObject({ content: "  hi there  ", role: "user", metadata: { source: "voice" } });
    expect(user.id).toMatch(/^msg-\d+$/);
    expect(storedHistory(t.store)).toHaveLength(1);
    await turn;

    const s = t.c.getState();
    expect(view(s.messages)).toEqual([["user", "  hi there  "], ["assistant", "Hello"]]);
    expect(s.messages[1].id).toMatch(/^msg-\d+-ai$/);
    expect(s.messages[1].metadata).toBeUndefined();
    expect(s.isLoading).toBe(false);
    const body = JSON.parse(t.calls[0].init.body as string);
    expect(body.messages.map((m: ChatMessage) => m.content)).toEqual(["  hi there  "]);
    expect(body.conversationId).toBe(s.conversationId);
    t.settle();
    expect(storedHistory(t.store)).toEqual(s.messages.map((m) => ({ ...m, timestamp: (m.timestamp as Date).toISOString() })));
  });

  it("answers a local command with a -launch reply and never sets isLoading", async () => {
    const t = await setup({ desktop: true });
    await t.c.sendMessage("open notepad");
    const s = t.c.getState();
    expect(view(s.messages)).toEqual([["user", "open notepad"], ["assistant", "🖥️ Notepad launched."]]);
    expect(s.messages[1].id).toMatch(/-launch$/);
    expect(t.updates.some((u) => u.isLoading)).toBe(false);
    expect(t.calls).toEqual([]);
  });

  it("gives the needs-desktop reply for a program in browser mode", async () => {
    const t = await setup();
    await t.c.sendMessage("open paint");
    expect(t.c.getState().messages[1].content).toContain("to open paint and anything else.");
  });

  describe("desktop mode without a usable key", () => {
    it.each([
      ["no settings", undefined],
      ["an active provider with an empty key", { activeProvider: "groq", apiKeys: { groq: "" } }],
      ["a key but no active provider", { activeProvider: null, apiKeys: { groq: "sk" } }],
    ])("opens the settings and takes the message back: %s", async (_name, settings) => {
      const t = await setup({ desktop: true });
      if (settings) await t.c.saveSettings(settings);
      await t.c.sendMessage("hello");
      const s = t.c.getState();
      expect(s.settingsOpen).toBe(true);
      expect(s.messages).toEqual([]);
      expect(t.updates.some((u) => u.isLoading)).toBe(false);
      expect(t.calls).toEqual([]);
      t.settle();
      expect(t.store.map.has(HistoryStorageKey)).toBe(false);
    });

    it("keeps the earlier conversation in the list and in storage", async () => {
      const t = await setup({ desktop: true });
      await t.c.sendMessage("open notepad");
      const earlier = t.c.getState().messages;
      await t.c.sendMessage("hello");
      t.settle();
      expect(t.c.getState().messages).toEqual(earlier);
      expect(storedHistory(t.store)).toHaveLength(2);
    });
  });

  it("sends the whole conversation with the key to the active provider and keeps one attempt's text", async () => {
    const t = await setup({
      desktop: true,
      answers: [
        streamResponse([providerLine("Half a rep")], new TypeError("network error")),
        streamResponse([providerLine("Full "), providerLine("reply")]),
      ],
    });
    await t.c.saveSettings(withKey);
    await t.c.sendMessage("open notepad");
    await t.c.sendMessage("question");
    expect(view(t.c.getState().messages).at(-1)).toEqual(["assistant", "Full reply"]);
    expect(t.calls).toHaveLength(2);
    expect(t.calls[0].url).toBe("https://api.groq.com/openai/v1/chat/completions");
    expect((t.calls[0].init.headers as Record<string, string>).Authorization).toBe("Bearer sk-live");
    const sent = JSON.parse(t.calls[1].init.body as string).messages;
    expect(sent.map((m: { role: string }) => m.role)).toEqual(["system", "user", "assistant", "user"]);
  });

  it.each<[string, boolean, Answer[], string]>([
    ["an empty reply", false, [streamResponse(["data: [DONE]\n"])], "Empty response from provider"],
    ["a relay refusal", false, [new Response('{"error":"Daily limit reached"}', { status: 429 })], "Daily limit reached"],
    ["an unreachable relay", false, [new TypeError("Failed to fetch")], "Something went wrong. Check your connection and try again."],
    ["a provider refusal", true, [new Response("bad key", { status: 401 })], "Groq error 401: bad key"],
    ["a network failure on every attempt", true, [1, 2, 3].map(() => new TypeError("Failed to fetch")), "TypeError: Failed to fetch"],
  ])("ends %s with a notice after the user message", async (_name, desktop, answers, text) => {
    const t = await setup({ desktop, answers });
    if (desktop) await t.c.saveSettings(withKey);
    await t.c.sendMessage("hi");
    const s = t.c.getState();
    expect(view(s.messages)).toEqual([["user", "hi"], ["assistant", Notice + text]]);
    expect(s.messages[1].id).toMatch(/^msg-\d+-error$/);
    expect(s.isLoading).toBe(false);
  });

  it("keeps the list empty when Clear Chat comes during a reply", async () => {
    const stream = controlledResponse();
    const t = await setup({ answers: [() => stream.response] });
    const turn = t.c.sendMessage("hi");
    await vi.waitFor(() => expect(t.calls).toHaveLength(1));
    stream.push(relayLine("first"));
    await vi.waitFor(() => expect(t.frameQueue.length).toBeGreaterThan(0));
    t.c.clearChat();
    expect(t.c.getState()).toMatchObject({ messages: [], isLoading: true });
    expect(t.store.map.has(HistoryStorageKey)).toBe(false);
    stream.push(relayLine(" second"));
    stream.end();
    await turn;
    t.settle();
    expect(t.c.getState()).toMatchObject({ messages: [], isLoading: false });
    expect(t.store.map.has(HistoryStorageKey)).toBe(false);
  });

  it("batches pieces into one update and at most one write per frame, the last piece landing with the turn's end", async () => {
    const stream = controlledResponse();
    const t = await setup({ answers: [() => stream.response] });
    const turn = t.c.sendMessage("hi");
    await vi.waitFor(() => expect(t.calls).toHaveLength(1));
    t.settle(); // the frames after the user message and placeholder
    const before = { updates: t.updates.length, writes: t.store.writes.length };

    for (let i = 0; i < 50; i++) stream.push(relayLine(`${i} `));
    await vi.waitFor(() => expect(t.frameQueue.length).toBe(1));
    await new Promise((r) => setTimeout(r, 10));
    expect(t.updates.length).toBe(before.updates); // nothing rendered between frames
    t.runFrame();
    expect(t.updates.length).toBe(before.updates + 1);
    expect(t.store.writes.length).toBe(before.writes + 1);

    stream.push(relayLine("last"));
    stream.end();
    await turn;
    const s = t.c.getState();
    expect(s.isLoading).toBe(false);
    expect(s.messages[1].content).toMatch(/49 last$/);
    t.settle();
    expect(storedHistory(t.store)?.at(-1)).toMatchObject({ content: s.messages[1].content });
  });

  it("times its history writes by its own clock: a write that takes the machine long holds back no later write", async () => {
    // Each write takes 6 ms of real time (more than a cheap write may cost)
    // and none on the page's clock.
    const stream = controlledResponse();
    const t = await setup({ store: memoryStorage({}, { busyMs: 6 }), answers: [() => stream.response] });
    const turn = t.c.sendMessage("hi");
    await vi.waitFor(() => expect(t.calls).toHaveLength(1));
    t.settle();
    for (const piece of ["a", "b", "c"]) {
      stream.push(relayLine(piece));
      await vi.waitFor(() => expect(t.frameQueue.length).toBe(1));
      const writes = t.store.writes.length;
      t.runFrame();
      expect(t.store.writes.length).toBe(writes + 1); // written with the frame that lands it
    }
    stream.end();
    await turn;
    t.settle();
    expect(storedHistory(t.store)?.at(-1)).toMatchObject({ content: "abc" });
  });

  it("keeps ids unique when records are made in one millisecond", async () => {
    const t = await setup({ now: () => 1_700_000_000_000 });
    await t.c.sendMessage("open github");
    await t.c.sendMessage("open github");
    await t.c.sendMessage("open paint");
    const ids = t.c.getState().messages.map((m) => m.id);
    expect(new Set(ids).size).toBe(6);
    expect(ids[0]).toBe("msg-1700000000000");
    expect(ids[1]).toBe("msg-1700000000000-launch");
  });

  it("keeps isLoading set until the last of two overlapping replies ends", async () => {
    const first = controlledResponse();
    const second = controlledResponse();
    const t = await setup({ answers: [() => first.response, () => second.response] });
    const a = t.c.sendMessage("one");
    const b = t.c.sendMessage("two", "voice");
    await vi.waitFor(() => expect(t.calls).toHaveLength(2));
    second.push(relayLine("B"));
    first.push(relayLine("A"));
    first.end();
    await a;
    expect(t.c.getState().isLoading).toBe(true);
    second.end();
    await b;
    expect(t.c.getState().isLoading).toBe(false);
    expect(view(t.c.getState().messages)).toEqual([
      ["user", "one"],
      ["user", "two"],
      ["assistant", "A"],
      ["assistant", "B"],
    ]);
  });
});

describe("clearChat", () => {
  it("empties the list and removes the history at once, also when already empty", async () => {
    const t = await setup();
    await t.c.sendMessage("open github");
    t.c.clearChat();
    expect(t.c.getState().messages).toEqual([]);
    expect(t.store.map.has(HistoryStorageKey)).toBe(false);
    const updates = t.updates.length;
    t.c.clearChat();
    expect(t.updates.length).toBe(updates);
    expect(t.store.writes.at(-1)).toBe(`remove ${HistoryStorageKey}`);
  });
});

describe("persistence", () => {
  it("reloads twelve messages as they were, with a new conversation id", async () => {
    let clock = 1_700_000_000_000;
    const t = await setup({ now: () => clock++ });
    for (let i = 0; i < 6; i++) await t.c.sendMessage(`open site${i}.com`, i % 2 ? "voice" : "text");
    t.settle();
    const before = t.c.getState();
    expect(before.messages).toHaveLength(12);

    const again = await setup({ store: t.store, now: () => clock++ });
    const after = again.c.getState();
    expect(after.messages).toEqual(before.messages.map((m) => ({ ...m, timestamp: (m.timestamp as Date).toISOString() })));
    expect(after.conversationId).not.toBe(before.conversationId);
    expect(again.store.writes).toEqual([]);
  });

  it.each<[string, string, string[]]>([
    ["not JSON", "{oops", []],
    ["not a list", '{"messages":[]}', []],
    ["a list with broken records", JSON.stringify([
      { id: "msg-1", content: "kept", role: "user", timestamp: "2025-01-01T00:00:00.000Z", metadata: { source: "voice" } },
      { id: "msg-2", content: 5, role: "user", timestamp: "x" },
      { id: "msg-3", content: "x", role: "system", timestamp: "x" },
      null,
      "text",
      { id: "msg-4-ai", content: "", role: "assistant", timestamp: "2025-01-01T00:00:01.000Z" },
      { id: "msg-5-ai", content: "also kept", role: "assistant", timestamp: "2025-01-01T00:00:02.000Z", metadata: { source: "voice" } },
    ]), ["kept", "also kept"]],
  ])("reads a stored history that is %s as its valid messages, and overwrites it at the next change", async (_name, stored, kept) => {
    const store = memoryStorage({ [HistoryStorageKey]: stored });
    const t = await setup({ store });
    expect(t.c.getState().messages.map((m) => m.content)).toEqual(kept);
    expect(store.map.get(HistoryStorageKey)).toBe(stored);
    if (kept.length) expect(t.c.getState().messages[1].metadata).toBeUndefined();
    await t.c.sendMessage("open github");
    t.settle();
    expect(storedHistory(store)).toHaveLength(kept.length + 2);
  });

  it.each([
    ["not JSON", "nope"],
    ["a list", "[1,2]"],
    ["an unknown provider and odd keys", '{"activeProvider":"nope","apiKeys":{"groq":7,"x":"y","__proto__":"z"}}'],
    ["an inherited name", '{"activeProvider":"constructor","apiKeys":null}'],
  ])("reads settings that are %s as the defaults", async (_name, stored) => {
    const t = await setup({ store: memoryStorage({ [SettingsStorageKey]: stored }) });
    expect(t.c.getState().settings).toEqual({ activeProvider: null, apiKeys: {} });
  });

  it("keeps working in memory when storage fails, and says once that nothing is saved", async () => {
    const store = memoryStorage({ [HistoryStorageKey]: "[]" });
    store.fail(true);
    const t = await setup({ store, answers: [streamResponse([relayLine("still here")])] });
    await t.c.sendMessage("hi");
    await t.c.saveSettings(withKey);
    t.settle();
    expect(view(t.c.getState().messages)).toEqual([["user", "hi"], ["assistant", Notice + HistoryUnsavedText], ["assistant", "still here"]]);
    t.c.clearChat();
    await t.c.sendMessage("again");
    t.settle();
    expect(view(t.c.getState().messages)).toEqual([
      ["user", "again"],
      ["assistant", Notice + "Something went wrong. Check your connection and try again."],
      ["assistant", Notice + HistoryUnsavedText],
    ]);
    expect(t.c.getState().settings).toEqual(withKey);
  });

  it("keeps the newest messages that fit once the history outgrows the storage, and says so once", async () => {
    const earlier = earlierMessages();
    const stored = JSON.stringify(earlier);
    // Room for the stored history and a little more, not for many more messages.
    const store = memoryStorage({ [HistoryStorageKey]: stored }, { limit: HistoryStorageKey.length + stored.length + 300 });
    const t = await setup({ store, answers: Array.from({ length: 6 }, (_, i) => streamResponse([relayLine(`reply ${i} `.repeat(8))])) });
    for (let i = 0; i < 6; i++) {
      await t.c.sendMessage(`question ${i}`);
      t.settle();
    }
    const shown = t.c.getState().messages;
    const notices = shown.filter((m) => m.content === Notice + HistoryTrimmedText);
    expect(notices).toHaveLength(1);
    expect(notices[0].id).toMatch(/-error$/);
    // Nothing leaves the list on screen; the stored history is its newest part, notice and last reply included.
    expect(shown.slice(0, 40).map((m) => m.id)).toEqual(earlier.map((m) => m.id));
    expect(shown).toHaveLength(40 + 12 + 1);
    const kept = storedHistory(t.store)!.map((m) => (m as ChatMessage).id);
    expect(kept.length).toBeLessThan(shown.length);
    expect(kept).toEqual(shown.slice(shown.length - kept.length).map((m) => m.id));
    expect(kept).toContain(notices[0].id);
    // The most that fits: one message more would not.
    const more = JSON.stringify(shown.slice(shown.length - kept.length - 1).map((m) => ({ ...m, timestamp: String(m.timestamp) })));
    expect(HistoryStorageKey.length + more.length).toBeGreaterThan(HistoryStorageKey.length + stored.length + 300);

    // A new conversation that outgrows it again is told again.
    t.c.clearChat();
    const long = "y".repeat(stored.length);
    await t.c.sendMessage(long);
    await t.c.sendMessage(long);
    t.settle();
    expect(view(t.c.getState().messages).filter(([, content]) => content.startsWith(Notice))).toContainEqual(["assistant", Notice + HistoryTrimmedText]);
  });

  it("stores the settings before the oldest messages when the history has taken the storage's room", async () => {
    const earlier = earlierMessages();
    const stored = JSON.stringify(earlier);
    // Room for the history as it is, not for a settings record beside it.
    const store = memoryStorage({ [HistoryStorageKey]: stored }, { limit: HistoryStorageKey.length + stored.length + 10 });
    const t = await setup({ store });
    await t.c.saveSettings(withKey);
    t.settle();
    expect(JSON.parse(store.map.get(SettingsStorageKey)!)).toMatchObject({ activeProvider: "groq" });
    const shown = t.c.getState().messages;
    expect(shown.filter((m) => m.content === Notice + HistoryTrimmedText)).toHaveLength(1);
    const kept = storedHistory(t.store)!.map((m) => (m as ChatMessage).id);
    expect(kept.length).toBeGreaterThan(0);
    expect(kept).toEqual(shown.slice(shown.length - kept.length).map((m) => m.id));
  });

  it("notes desktop mode when it loads", async () => {
    expect((await setup({ desktop: true })).c.getState().desktop).toBe(true);
    vi.unstubAllGlobals();
    expect((await setup()).c.getState().desktop).toBe(false);
  });
});

const storedKeys = (store: ReturnType<typeof memoryStorage>) =>
  JSON.parse(store.map.get(SettingsStorageKey) ?? "null")?.apiKeys as Record<string, string> | undefined;
const bearer = (call: { init: RequestInit }) => (call.init.headers as Record<string, string>).Authorization;

/** An IndexedDB whose open never answers, as a webview blocked on a prompt. */
const silentIndexedDB = { open: () => ({}) as IDBOpenDBRequest } as unknown as IDBFactory;

describe("keys at rest", () => {
  it("keeps desktop keys in the host's keyring; the record names only where they are", async () => {
    const t = await setup({ desktop: true, answers: [streamResponse([providerLine("ok")])] });
    await t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "sk-secret-1", cerebras: "", together: "tg-2" } });
    const raw = t.store.map.get(SettingsStorageKey)!;
    expect(JSON.parse(raw)).toEqual({
      activeProvider: "groq",
      apiKeys: { groq: "keyring:v1:groq", together: "keyring:v1:together" },
    });
    expect(Object.fromEntries(t.host.secrets)).toEqual({ groq: "sk-secret-1", together: "tg-2" });

    const again = await setup({ desktop: true, store: t.store, host: t.host, answers: [streamResponse([providerLine("ok")])] });
    expect(again.c.getState().settings).toEqual({ activeProvider: "groq", apiKeys: { groq: "sk-secret-1", together: "tg-2" } });
    expect(again.store.writes).toEqual([]); // nothing to rewrite
    await again.c.sendMessage("hi");
    expect(bearer(again.calls[0])).toBe("Bearer sk-secret-1");
  });

  it("deletes the keyring's secret of a key emptied in the dialog", async () => {
    const t = await setup({ desktop: true });
    await t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "sk-1", together: "tg-2" } });
    t.host.calls.length = 0;
    await t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "sk-1", together: "" } });
    expect(t.host.calls).toEqual(["delete_key together"]); // an unchanged key is not stored again
    expect([...t.host.secrets.keys()]).toEqual(["groq"]);
    expect(storedKeys(t.store)).toEqual({ groq: "keyring:v1:groq" });
  });

  it.each<[string, (vault: KeyVault) => Promise<string>, string | undefined, string | undefined]>([
    ["sealed by the page", (v) => v.seal("sk-a", "groq").then((x) => x!), "sk-a", "keyring:v1:groq"],
    ["in clear text", async () => "sk-a", "sk-a", "keyring:v1:groq"],
    ["in the keyring", async () => "keyring:v1:groq", "sk-kept", "keyring:v1:groq"],
    ["in the keyring under another provider's name", async () => "keyring:v1:cerebras", undefined, "keyring:v1:cerebras"],
    ["in a form this page does not know", async () => "vault:v2:AAAA", undefined, "vault:v2:AAAA"],
    ["as a deleted mark in capitals", async () => "DELETED:v1:groq", undefined, "DELETED:v1:groq"],
    ["as a keyring form in another case", async () => "Keyring:V1:groq", undefined, "Keyring:V1:groq"],
    ["as a sealed form in capitals", async () => "ENC:v1:AAAA", undefined, "ENC:v1:AAAA"],
  ])("reads a desktop key stored %s, and writes a readable one back in the keyring form", async (_name, make, key, after) => {
    const vault = newProfileVault();
    const host = hostKeyring();
    host.secrets.set("groq", "sk-kept");
    const store = memoryStorage({
      [SettingsStorageKey]: JSON.stringify({ activeProvider: "groq", apiKeys: { groq: await make(vault) } }),
    });
    const t = await setup({ desktop: true, store, host, vault });
    expect(t.c.getState().settings.apiKeys.groq).toBe(key);
    expect(storedKeys(store)?.groq).toBe(after);
    // Only a key read from the record is written into the keyring.
    expect(host.secrets.get("groq")).toBe(key ?? "sk-kept");
  });

  it("falls back to the page's own protection when the keyring refuses, and reads it back", async () => {
    const host = hostKeyring({ refuse: "no Secret Service answers: no bus" });
    const t = await setup({ desktop: true, host });
    await t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "sk-secret-1", together: "tg-2" } });
    const raw = t.store.map.get(SettingsStorageKey)!;
    expect(raw).not.toContain("sk-secret-1");
    expect(raw).not.toContain("tg-2");
    expect(storedKeys(t.store)?.groq).toMatch(/^enc:v1:[A-Za-z0-9+/]+=*$/);

    const again = await setup({ desktop: true, host, store: t.store, vault: t.vault, answers: [streamResponse([providerLine("ok")])] });
    expect(again.c.getState().settings).toEqual({ activeProvider: "groq", apiKeys: { groq: "sk-secret-1", together: "tg-2" } });
    await again.c.sendMessage("hi");
    expect(bearer(again.calls[0])).toBe("Bearer sk-secret-1");
  });

  describe("a key store that never answers", () => {
    it.each<[string, HostKeyring, () => KeyVault, number, RegExp | undefined]>([
      ["a silent IndexedDB, no keyring", hostKeyring({ refuse: "no keyring" }), () => createKeyVault({ crypto: globalThis.crypto, indexedDB: silentIndexedDB }), VaultWaitMs, undefined],
      ["a silent keyring", hostKeyring({ hang: true }), newProfileVault, HostWaitMs, /^enc:v1:/],
    ])("lets Save complete and a turn run: %s", async (_name, host, vault, silent, form) => {
      const t = await setup({ desktop: true, host, vault: vault(), answers: [streamResponse([providerLine("ok")])] });
      const saved = t.c.saveSettings(withKey);
      await t.stopWaiting(silent);
      await saved;
      expect(JSON.parse(t.store.map.get(SettingsStorageKey)!).activeProvider).toBe("groq");
      const stored = storedKeys(t.store)!.groq;
      if (form) expect(stored).toMatch(form);
      else expect(stored).toBeUndefined(); // kept in memory for this run
      await t.c.sendMessage("hi");
      expect(bearer(t.calls[0])).toBe("Bearer sk-live");
    });

    it("ends a turn whose stored key could not be read with a notice, and keeps that key stored", async () => {
      const sealed = await newProfileVault().seal("sk-a", "groq");
      const store = memoryStorage({ [SettingsStorageKey]: JSON.stringify({ activeProvider: "groq", apiKeys: { groq: sealed } }) });
      const vault = createKeyVault({ crypto: globalThis.crypto, indexedDB: silentIndexedDB });
      const t = await setup({ desktop: true, host: hostKeyring({ refuse: "no keyring" }), store, vault, loading: true });
      await t.stopWaiting(VaultWaitMs);
      await t.loaded;
      expect(t.c.getState().settings).toEqual({ activeProvider: "groq", apiKeys: {} });
      const turn = t.c.sendMessage("hi"); // reads the key again
      await t.stopWaiting(VaultWaitMs);
      await turn;
      const s = t.c.getState();
      expect(view(s.messages)).toEqual([
        ["user", "hi"],
        ["assistant", Notice + "Your saved Groq API key could not be read. Restart ZORVIN, or enter the key again in the settings."],
      ]);
      expect(s.settingsOpen).toBe(false);
      expect(t.calls).toEqual([]);
      // Saving other settings keeps the unread key as it was stored.
      const saved = t.c.saveSettings({ activeProvider: "groq", apiKeys: { cerebras: "" } });
      await t.stopWaiting(VaultWaitMs);
      await saved;
      expect(storedKeys(store)).toEqual({ groq: sealed });
    });
  });

  it("rewrites a clear-text record protected at once in a plain browser", async () => {
    const store = memoryStorage({ [SettingsStorageKey]: '{"activeProvider":"openrouter","apiKeys":{"openrouter":"or-plain"}}' });
    const t = await setup({ store });
    expect(t.c.getState().settings).toEqual({ activeProvider: "openrouter", apiKeys: { openrouter: "or-plain" } });
    const raw = store.map.get(SettingsStorageKey)!;
    expect(raw).not.toContain("or-plain");
    expect(JSON.parse(raw).apiKeys.openrouter).toMatch(/^enc:v1:/);
    expect(t.host.calls).toEqual([]);
  });

  it("drops a protected key that no longer opens (its browser key was lost)", async () => {
    const first = await setup();
    await first.c.saveSettings(withKey);
    const t = await setup({ store: first.store }); // a new profile vault: another key
    expect(t.c.getState().settings).toEqual({ activeProvider: "groq", apiKeys: {} });
  });

  it("never sends a key to the relay", async () => {
    const t = await setup({ answers: [streamResponse([relayLine("ok")])] });
    await t.c.saveSettings(withKey);
    await t.c.sendMessage("hi");
    expect(JSON.stringify(t.calls[0])).not.toContain("sk-live");
  });

  it("keeps keys in memory only when the page cannot protect them", async () => {
    const clear = '{"activeProvider":"groq","apiKeys":{"groq":"sk-old"}}';
    const store = memoryStorage({ [SettingsStorageKey]: clear });
    const t = await setup({ store, vault: createKeyVault({ crypto: globalThis.crypto, indexedDB: undefined }) });
    expect(t.c.getState().settings.apiKeys).toEqual({ groq: "sk-old" });
    expect(store.map.get(SettingsStorageKey)).toBe(clear); // not lost, not rewritten
    await t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "sk-new" } });
    expect(t.c.getState().settings.apiKeys).toEqual({ groq: "sk-new" });
    expect(JSON.parse(store.map.get(SettingsStorageKey)!)).toEqual({ activeProvider: "groq", apiKeys: {} });
  });
});

describe("keys the keyring answers late, or not at all", () => {
  const keyringRecord = (activeProvider: string, ids: string[]) =>
    memoryStorage({
      [SettingsStorageKey]: JSON.stringify({ activeProvider, apiKeys: Object.fromEntries(ids.map((id) => [id, `keyring:v1:${id}`])) }),
    });

  it("merges a Save made while the stored keys are read with the keys the read brings", async () => {
    const host = hostKeyring({ hold: true });
    host.secrets.set("groq", "gsk-1").set("cerebras", "csk-2");
    const store = keyringRecord("groq", ["groq", "cerebras"]);
    const t = await setup({ desktop: true, host, store, loading: true });
    expect(t.c.getState().settings).toEqual({ activeProvider: "groq", apiKeys: {} });
    // As the dialog opened during the read would hand it back: no provider, one new key.
    const saved = t.c.saveSettings({ activeProvider: null, apiKeys: { groq: "", cerebras: "", together: "tg-3" } });
    await host.answer("read_key cerebras"); // the reads end out of order
    await host.answer("read_key groq");
    await host.answer("store_key together");
    await Promise.all([saved, t.loaded]);
    expect(t.c.getState().settings).toEqual({ activeProvider: "groq", apiKeys: { groq: "gsk-1", cerebras: "csk-2", together: "tg-3" } });
    expect(JSON.parse(store.map.get(SettingsStorageKey)!)).toEqual({
      activeProvider: "groq",
      apiKeys: { groq: "keyring:v1:groq", cerebras: "keyring:v1:cerebras", together: "keyring:v1:together" },
    });
    expect(host.calls.filter((c) => c.startsWith("delete_key"))).toEqual([]);
    expect(Object.fromEntries(host.secrets)).toEqual({ groq: "gsk-1", cerebras: "csk-2", together: "tg-3" });
  });

  it("keeps a key that could not be read through a Save, which reads it again; a choice of another provider is kept", async () => {
    const host = hostKeyring({ refuse: "The keyring is locked" });
    host.secrets.set("groq", "gsk-1");
    const store = keyringRecord("groq", ["groq"]);
    const t = await setup({ desktop: true, host, store });
    host.behaviour.refuse = undefined; // unlocked
    await t.c.saveSettings({ activeProvider: "cerebras", apiKeys: { groq: "", cerebras: "csk" } });
    expect(JSON.parse(store.map.get(SettingsStorageKey)!)).toEqual({
      activeProvider: "cerebras",
      apiKeys: { groq: "keyring:v1:groq", cerebras: "keyring:v1:cerebras" },
    });
    expect(host.calls).not.toContain("delete_key groq");
    await vi.waitFor(() => expect(t.c.getState().settings).toEqual({ activeProvider: "cerebras", apiKeys: { groq: "gsk-1", cerebras: "csk" } }));
  });

  it("stores the keys of one provider in the order they were saved, however the keyring orders its answers", async () => {
    const host = hostKeyring({ hold: true });
    const t = await setup({ desktop: true, host });
    // Both Saves give up waiting and seal their key; the host answers the newer call first.
    for (const groq of ["gsk-old", "gsk-new"]) {
      const saved = t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq } });
      await t.stopWaiting(HostWaitMs);
      await saved;
    }
    for (let i = 0; i < 2; i++) {
      await vi.waitFor(() => expect(host.held.length).toBeGreaterThan(0));
      host.held.pop()!.answer();
    }
    await vi.waitFor(() => expect(host.calls.filter((c) => c === "store_key groq")).toHaveLength(2));
    await vi.waitFor(() => expect(host.secrets.get("groq")).toBe("gsk-new"));
    host.behaviour.hold = false;
    const again = await setup({ desktop: true, host, store: t.store, vault: t.vault });
    expect(again.c.getState().settings.apiKeys.groq).toBe("gsk-new");
  });

  it("starts the first turn at once and sends it without waiting for the record's rewrite", async () => {
    const vault = newProfileVault();
    const store = memoryStorage({
      [SettingsStorageKey]: JSON.stringify({ activeProvider: "groq", apiKeys: { groq: await vault.seal("gsk-sealed", "groq") } }),
    });
    const host = hostKeyring({ hang: true }); // the rewrite's store_key never answers
    const stream = controlledResponse();
    const t = await setup({ desktop: true, host, store, vault, loading: true, answers: [() => stream.response] });
    const turn = t.c.sendMessage("hi");
    await vi.waitFor(() => expect(t.calls).toHaveLength(1), { timeout: 1000 });
    expect(bearer(t.calls[0])).toBe("Bearer gsk-sealed");
    expect(t.c.getState().isLoading).toBe(true);
    expect(t.c.getState().messages.at(-1)).toMatchObject({ role: "assistant", content: "" });
    stream.push(providerLine("ok"));
    stream.end();
    await turn;
    expect(host.calls).toEqual(["store_key groq"]);
  });

  it("reads a key that could not be read again at the next turn, and uses it once the keyring answers", async () => {
    const host = hostKeyring({ refuse: "The keyring is locked" });
    host.secrets.set("groq", "gsk-1");
    const t = await setup({ desktop: true, host, store: keyringRecord("groq", ["groq"]), answers: [streamResponse([providerLine("ok")])] });
    await t.c.sendMessage("first");
    expect(t.c.getState().messages.at(-1)?.content).toBe(Notice + "Your saved Groq API key could not be read. Restart ZORVIN, or enter the key again in the settings.");
    host.behaviour.refuse = undefined; // unlocked
    await t.c.sendMessage("second");
    expect(view(t.c.getState().messages).at(-1)).toEqual(["assistant", "ok"]);
    expect(bearer(t.calls[0])).toBe("Bearer gsk-1");
    expect(host.calls).toEqual(["read_key groq", "read_key groq", "read_key groq"]);
    expect(t.c.getState().settings.apiKeys.groq).toBe("gsk-1");
  });

  it("tells the views which stored keys are being read and which could not be read", async () => {
    const host = hostKeyring({ hold: true });
    host.secrets.set("groq", "gsk-1");
    const t = await setup({ desktop: true, host, store: keyringRecord("groq", ["groq", "cerebras"]), loading: true });
    await vi.waitFor(() => expect(t.c.getState().storedKeys).toEqual({ groq: "reading", cerebras: "reading" }));
    host.behaviour.refuse = "the keyring is locked and was not unlocked";
    await host.answer("read_key cerebras");
    await vi.waitFor(() => expect(t.c.getState().storedKeys).toEqual({ groq: "reading", cerebras: "unreadable" }));
    host.behaviour.refuse = undefined;
    await host.answer("read_key groq");
    await vi.waitFor(() => expect(t.c.getState().storedKeys).toEqual({ cerebras: "unreadable" }));
    // A Save reads it again; it is being read once more.
    void t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "gsk-1" } });
    expect(t.c.getState().storedKeys).toEqual({ cerebras: "reading" });
    await host.answer("read_key cerebras");
    await vi.waitFor(() => expect(t.c.getState().storedKeys).toEqual({}));
  });

  it("takes the message back and opens the settings when the awaited read finds no key", async () => {
    const host = hostKeyring({ hold: true });
    const t = await setup({ desktop: true, host, store: keyringRecord("groq", ["groq"]), loading: true });
    const turn = t.c.sendMessage("hi");
    await vi.waitFor(() => expect(t.c.getState().isLoading).toBe(true));
    await host.answer("read_key groq");
    await turn;
    expect(t.c.getState()).toMatchObject({ messages: [], isLoading: false, settingsOpen: true });
  });

  it.each<[string, string | undefined]>([
    ["lands after the page stopped waiting (an unlock prompt left open)", undefined],
    ["is answered that it may still take effect", "the keyring did not answer within 5 seconds; it may still take effect"],
  ])("deletes the keyring's copy of a sealed key when its field is emptied: a store that %s", async (_name, unsure) => {
    const host = hostKeyring({ hold: true, unsure });
    const t = await setup({ desktop: true, host });
    const saved = t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "gsk-late" } });
    await t.stopWaiting(HostWaitMs);
    await saved;
    expect(storedKeys(t.store)?.groq).toMatch(/^enc:v1:/);
    await host.answer("store_key groq");
    expect(host.secrets.get("groq")).toBe("gsk-late");
    host.behaviour.hold = false;
    await t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "" } });
    expect(host.calls.at(-1)).toBe("delete_key groq");
    expect(host.secrets.has("groq")).toBe(false);
    expect(storedKeys(t.store)).toEqual({});
  });

  it("deletes a key emptied while its store still waits on the keyring once that store ends; a refused store needs no delete", async () => {
    const host = hostKeyring({ hold: true });
    const t = await setup({ desktop: true, host });
    for (const groq of ["gsk-late", ""]) {
      const saved = t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq } });
      await t.stopWaiting(HostWaitMs); // its store, then its delete behind that store
      await saved;
    }
    expect(storedKeys(t.store)).toEqual({ groq: "deleted:v1:groq" });
    await host.answer("store_key groq"); // the user unlocks at last
    await host.answer("delete_key groq");
    expect(host.secrets.has("groq")).toBe(false);

    host.behaviour.hold = false;
    host.behaviour.refuse = "the keyring is locked and was not unlocked";
    await t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "", together: "tg" } });
    expect(storedKeys(t.store)?.together).toMatch(/^enc:v1:/);
    host.calls.length = 0;
    host.behaviour.refuse = undefined;
    await t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "", together: "" } });
    expect(host.calls).toEqual(["delete_key groq"]); // the earlier mark's retry; none for together
    expect(storedKeys(t.store)).toEqual({});
  });

  it("marks a removed key whose delete the keyring did not confirm, and deletes it at the next start", async () => {
    const t = await setup({ desktop: true });
    await t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "gsk-1", together: "tg-2" } });
    t.host.behaviour.refuse = "The keyring is locked";
    await t.c.saveSettings({ activeProvider: "groq", apiKeys: { groq: "gsk-1", together: "" } });
    expect(storedKeys(t.store)).toEqual({ groq: "keyring:v1:groq", together: "deleted:v1:together" });
    expect(t.host.secrets.has("together")).toBe(true);
    t.host.behaviour.refuse = undefined;
    const again = await setup({ desktop: true, host: t.host, store: t.store });
    expect(again.c.getState().settings).toEqual({ activeProvider: "groq", apiKeys: { groq: "gsk-1" } });
    expect(t.host.secrets.has("together")).toBe(false);
    expect(storedKeys(t.store)).toEqual({ groq: "keyring:v1:groq" });
  });
});
