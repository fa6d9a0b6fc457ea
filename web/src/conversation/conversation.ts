// The conversation the page holds: its state, the send pipeline and persistence.
// DOM-free; the React hook in useChatPage.ts is a thin layer over it.

import { ChatError } from "../chat/ChatError";
import { isProviderId, ProviderCatalog } from "../chat/providers";
import { streamRelayChat } from "../chat/relay";
import { streamChatWithRetry, type FetchLike } from "../chat/streamChat";
import { isDesktopHost as hostPresent, loadHostInvoke } from "../bridge/host";
import {
  handleLocalCommand,
  isBlank,
  NeedsDesktopReply,
  type LocalCommandResult,
} from "../commands/localCommand";
import { createKeyStore, type KeyTimer } from "./keyStore";
import type { KeyVault } from "./keyVault";
import { createReplyFrames, type Reply } from "./replyFrames";
import { createSettingsAtRest } from "./settingsAtRest";
import {
  createHistoryStore,
  DefaultSettings,
  HistoryStorageKey,
  type HistoryKept,
  readHistory,
  safeStorage,
  type SafeStorage,
  type StorageLike,
} from "./storage";
import { type ChatMessage, type MessageSource } from "../chat/messages";
import type { ChatPageState, ProviderSettings } from "./types";

export const NoticePrefix = "\u26A0\uFE0F ";
export const GenericFailureText = "Something went wrong. Check your connection and try again.";
export const EmptyReplyText = "Empty response from provider";
export const UnreadableKeyText = (providerName: string) =>
  `Your saved ${providerName} API key could not be read. Restart ZORVIN, or enter the key again in the settings.`;
/** Told once when the stored history can no longer hold the whole conversation. */
export const HistoryTrimmedText =
  "This conversation is too long to be stored whole, so only its newest messages are being saved. The oldest ones stay here for now, but will be gone when the chat is opened again.";
/** Told once when the storage takes none of the conversation. */
export const HistoryUnsavedText =
  "This conversation cannot be saved: the storage is full or unavailable, so its messages will be gone when the chat is opened again.";

export interface ConversationDeps {
  /** Milliseconds since the epoch. */
  now?: () => number;
  /** The page's local storage; looked up lazily, since reaching it can throw. */
  storage?: () => StorageLike | null | undefined;
  fetch?: FetchLike;
  /** Runs a callback at the next rendered frame. */
  scheduleFrame?: (callback: () => void) => void;
  /** Milliseconds of a monotonic clock, for the cost of a history write; performance.now by default. */
  clock?: () => number;
  /** Runs a callback in a task of its own (a costly history write); setTimeout by default. */
  defer?: (callback: () => void) => void;
  isDesktopHost?: () => boolean;
  localCommand?: (text: string) => Promise<LocalCommandResult>;
  /** Where the page seals the provider keys when no keyring takes them. */
  keyVault?: () => KeyVault;
  /** Starts the key store's wait bounds; setTimeout by default. */
  keyTimer?: KeyTimer;
  /** The pause between provider attempts. */
  delay?: (ms: number) => Promise<void>;
}

export interface Conversation {
  getState(): ChatPageState;
  subscribe(listener: () => void): () => void;
  sendMessage(text: string, source?: MessageSource): Promise<void>;
  clearChat(): void;
  /** Adopts the settings at once; the promise settles when they are stored. */
  saveSettings(settings: ProviderSettings): Promise<void>;
  setSidebarOpen(open: boolean): void;
  setSettingsOpen(open: boolean): void;
  /** Reads the stored history and settings and the page's mode; runs once, later calls share it. */
  loadStoredState(): Promise<void>;
  /** Applies streamed pieces and writes the history now (e.g. when the page is being hidden). */
  flush(): void;
}

function browserStorage(): StorageLike | null {
  return typeof localStorage === "undefined" ? null : localStorage;
}

// Animation frames stop while the window is hidden (the desktop window sits in
// the tray); the timer makes sure streamed text still lands.
function nextFrame(callback: () => void): void {
  if (typeof requestAnimationFrame !== "function") {
    setTimeout(callback, 16);
    return;
  }
  let ran = false;
  const run = () => {
    if (ran) return;
    ran = true;
    callback();
  };
  requestAnimationFrame(run);
  setTimeout(run, 250);
}

export function createConversation(deps: ConversationDeps = {}): Conversation {
  const now = deps.now ?? Date.now;
  const storage = safeStorage(deps.storage ?? browserStorage);
  const scheduleFrame = deps.scheduleFrame ?? nextFrame;
  const isDesktop = deps.isDesktopHost ?? hostPresent;
  const localCommand =
    deps.localCommand ?? ((text: string) => handleLocalCommand(text, { isDesktopHost: isDesktop }));
  const keys = createKeyStore({
    host: () => (isDesktop() ? loadHostInvoke() : null),
    vault: deps.keyVault,
    timer: deps.keyTimer,
  });

  let state: ChatPageState = {
    messages: [],
    isLoading: false,
    sidebarOpen: false,
    settingsOpen: false,
    settings: DefaultSettings,
    desktop: false,
    conversationId: `conv-${now()}`,
    storedKeys: {},
  };
  const listeners = new Set<() => void>();

  // --- ids: "msg-" + clock + suffix, unique even for records made in one millisecond
  const lastStamp = new Map<string, number>();
  function newId(suffix: string, messages: readonly ChatMessage[]): string {
    let stamp = Math.max(now(), (lastStamp.get(suffix) ?? -Infinity) + 1);
    while (messages.some((m) => m.id === `msg-${stamp}${suffix}`)) stamp++;
    lastStamp.set(suffix, stamp);
    return `msg-${stamp}${suffix}`;
  }
  const assistantMessage = (content: string, suffix: string, messages: readonly ChatMessage[]): ChatMessage => ({
    id: newId(suffix, messages),
    content,
    role: "assistant",
    timestamp: new Date(now()),
  });

  // --- streamed pieces wait for the next frame and land together
  const history = createHistoryStore(storage);
  const frames = createReplyFrames({
    scheduleFrame,
    clock: deps.clock,
    defer: deps.defer,
    land: () => update(() => ({})),
    write() {
      if (state.messages.length === 0) {
        history.remove();
        return 1;
      }
      const first = history.write(state.messages);
      if (!tellHistoryKept(first.kept)) return first.writes;
      // The notice is stored with the history it tells of, not a held-back write later.
      const again = history.write(state.messages);
      frames.dropHistoryWrite();
      return first.writes + again.writes;
    },
  });

  // What the stored history lost, told once (again only if it gets worse);
  // Clear Chat starts over.
  const Loss: Record<HistoryKept, number> = { all: 0, newest: 1, none: 2 };
  let toldLoss = 0;
  /** Adds the notice when the loss is new; true when it did. */
  function tellHistoryKept(kept: HistoryKept): boolean {
    if (Loss[kept] <= toldLoss) return false;
    toldLoss = Loss[kept];
    const notice = NoticePrefix + (kept === "newest" ? HistoryTrimmedText : HistoryUnsavedText);
    update((s) => ({ messages: [...s.messages, assistantMessage(notice, "-error", s.messages)] }));
    return true;
  }

  /** One state change; streamed pieces still waiting land with it. */
  function update(change: (current: ChatPageState) => Partial<ChatPageState>): void {
    const base = frames.hasPending() ? { ...state, messages: frames.take(state.messages) } : state;
    const next = { ...base, ...change(base) };
    const keys = Object.keys(next) as (keyof ChatPageState)[];
    if (keys.every((k) => next[k] === state[k])) return;
    const messagesChanged = next.messages !== state.messages;
    state = next;
    for (const listener of [...listeners]) listener();
    if (messagesChanged) frames.historyChanged();
  }

  // The settings record before the oldest stored messages: when the history
  // has taken the storage's room, it gives up some of its oldest messages.
  const settingsStorage: SafeStorage = {
    read: (key) => storage.read(key),
    remove: (key) => storage.remove(key),
    write(key, value) {
      if (storage.write(key, value)) return true;
      const made = history.giveRoom(state.messages, key.length + value.length);
      if (!made || !storage.write(key, value)) return false;
      tellHistoryKept(made.kept);
      return true;
    },
  };
  const settingsAtRest = createSettingsAtRest({
    keys,
    storage: settingsStorage,
    isDesktop,
    change: (next) => update((s) => ({ settings: next(s.settings) })),
    storedKeysChanged() {
      const storedKeys = settingsAtRest.storedKeys();
      if (JSON.stringify(storedKeys) !== JSON.stringify(state.storedKeys)) update(() => ({ storedKeys }));
    },
  });

  let loading: Promise<void> | undefined;

  function loadStoredState(): Promise<void> {
    loading ??= (async () => {
      const stored = readHistory(storage.read(HistoryStorageKey));
      const earlier = state.messages;
      update((s) => ({ messages: earlier.length ? [...stored, ...s.messages] : stored, desktop: isDesktop() }));
      frames.startHistory();
      if (earlier.length) frames.historyChanged(); // messages sent before the load are stored with it
      await settingsAtRest.load().catch(() => {});
    })();
    return loading;
  }

  // --- one turn
  let activeReplies = 0;

  async function sendMessage(text: string, requested: MessageSource = "text"): Promise<void> {
    // A transcript arrives from outside: anything but text is ignored like a blank.
    if (typeof text !== "string" || isBlank(text)) return;
    const source: MessageSource = requested === "voice" ? "voice" : "text";
    const desktop = state.desktop;
    const settings = state.settings;

    let conversation: ChatMessage[] = [];
    let userId = "";
    update((s) => {
      userId = newId("", s.messages);
      const user: ChatMessage = {
        id: userId,
        content: text,
        role: "user",
        timestamp: new Date(now()),
        metadata: { source },
      };
      conversation = [...s.messages, user];
      return { messages: conversation };
    });

    let reply: Reply | undefined;
    try {
      const result = await localCommand(text);
      if (result.handled) {
        const content = result.needsDesktop ? NeedsDesktopReply(result.target) : result.reply;
        update((s) => ({ messages: [...s.messages, assistantMessage(content, "-launch", s.messages)] }));
        return;
      }

      const current: Reply = { id: "", text: "" };
      const showReply = () => {
        if (reply) return;
        reply = current;
        activeReplies++;
        update((s) => {
          const placeholder = assistantMessage("", "-ai", s.messages);
          current.id = placeholder.id;
          return { isLoading: true, messages: [...s.messages, placeholder] };
        });
      };

      const providerId = settings.activeProvider;
      let apiKey = isProviderId(providerId) ? settings.apiKeys[providerId] : undefined;
      // A stored key not read yet (or unreadable so far) is waited for, shown
      // as a reply in progress; the turn waits for its key and nothing else.
      if (desktop && isProviderId(providerId) && !apiKey) {
        if (settingsAtRest.unread(providerId)) showReply();
        const found = await settingsAtRest.keyFor(providerId);
        if (found.status === "unreadable") {
          throw new ChatError(UnreadableKeyText(ProviderCatalog[providerId].name), "unknown", false);
        }
        if (found.status === "key") apiKey = found.key;
      }
      if (desktop && (!isProviderId(providerId) || !apiKey)) {
        update((s) => ({
          settingsOpen: true,
          messages: s.messages.filter((m) => m.id !== userId && m.id !== reply?.id),
        }));
        return;
      }
      showReply();
      const onToken = (piece: string) => {
        current.text += piece;
        frames.queue(current);
      };

      if (desktop) {
        await streamChatWithRetry({
          provider: providerId!,
          apiKey: apiKey!,
          messages: conversation,
          onToken,
          onRetry: () => {
            // A further attempt writes a new reply: drop the failed attempt's text.
            current.text = "";
            frames.queue(current);
          },
          fetch: deps.fetch,
          delay: deps.delay,
        });
      } else {
        await streamRelayChat({
          messages: conversation,
          conversationId: state.conversationId,
          onToken,
          fetch: deps.fetch,
        });
      }
      if (current.text === "") throw new ChatError(EmptyReplyText, "unknown", false);
    } catch (err) {
      const notice = NoticePrefix + (err instanceof ChatError ? err.message : GenericFailureText);
      const replyId = reply?.id;
      update((s) => {
        const rest = s.messages.filter((m) => m.id !== replyId);
        return { messages: [...rest, assistantMessage(notice, "-error", rest)] };
      });
    } finally {
      if (reply) {
        activeReplies--;
        // The final text (still pending) lands with the end of the turn, not a
        // frame later. isLoading stays set while another turn still streams.
        update(() => ({ isLoading: activeReplies > 0 }));
      }
    }
  }

  function clearChat(): void {
    update((s) => (s.messages.length > 0 ? { messages: [] } : {}));
    // Removed at once, whatever this frame's writes.
    frames.dropHistoryWrite();
    history.remove();
    toldLoss = 0;
  }

  function saveSettings(settings: ProviderSettings): Promise<void> {
    return settingsAtRest.save(settings);
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    sendMessage,
    clearChat,
    saveSettings,
    setSidebarOpen: (open) => update(() => ({ sidebarOpen: open })),
    setSettingsOpen: (open) => update(() => ({ settingsOpen: open })),
    loadStoredState,
    flush: frames.flush,
  };
}
