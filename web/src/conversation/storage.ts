// The page's two local-storage records and the shape checks applied when they are read.

import { isProviderId, ProviderOrder, type ProviderId } from "../chat/providers";
import { type ChatMessage, parseMessage, recordText } from "../chat/messages";
import type { ProviderSettings } from "./types";

export const SettingsStorageKey = "zorvin:settings";
export const HistoryStorageKey = "zorvin:history";

export const DefaultSettings: ProviderSettings = Object.freeze({
  activeProvider: null,
  apiKeys: Object.freeze({}) as Record<string, string>,
});

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** Storage that never throws: a failing read is an absent record, a failing write is reported as false. */
export interface SafeStorage {
  read(key: string): string | null;
  write(key: string, value: string): boolean;
  remove(key: string): boolean;
}

export function safeStorage(resolve: () => StorageLike | null | undefined): SafeStorage {
  const attempt = <T>(fn: (s: StorageLike) => T, otherwise: T): T => {
    try {
      // Reaching localStorage itself throws where the webview denies it.
      const storage = resolve();
      return storage ? fn(storage) : otherwise;
    } catch {
      return otherwise;
    }
  };
  return {
    read: (key) => attempt((s) => s.getItem(key), null),
    write: (key, value) => attempt((s) => (s.setItem(key, value), true), false),
    remove: (key) => attempt((s) => (s.removeItem(key), true), false),
  };
}

/** The stored text parsed as JSON; the fallback when it is absent, empty or does not parse. */
export function parseStored<T>(text: string | null | undefined, fallback: T): unknown {
  if (text === null || text === undefined || text === "") return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

/**
 * The stored history: its valid messages in order. A record of another shape
 * gives the empty list; a reply placeholder left empty by a page that closed
 * mid-reply is dropped, since it would show as a reply still in progress.
 */
export function readHistory(text: string | null): ChatMessage[] {
  const value = parseStored(text, []);
  if (!Array.isArray(value)) return [];
  const messages: ChatMessage[] = [];
  for (const item of value) {
    const message = parseMessage(item);
    if (message && !(message.role === "assistant" && message.content === "")) messages.push(message);
  }
  return messages;
}

export interface StoredSettings {
  activeProvider: ProviderId | null;
  /** Each provider's stored key value, protected or (an older record) clear. */
  apiKeys: Partial<Record<ProviderId, string>>;
}

/** The stored settings record; an unknown provider becomes null, keys of other shapes are dropped. */
export function readSettings(text: string | null): StoredSettings {
  const value = parseStored(text, DefaultSettings);
  const record = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  const keys = record.apiKeys;
  const apiKeys: StoredSettings["apiKeys"] = {};
  if (typeof keys === "object" && keys !== null && !Array.isArray(keys)) {
    for (const id of ProviderOrder) {
      const key = Object.hasOwn(keys, id) ? (keys as Record<string, unknown>)[id] : undefined;
      if (typeof key === "string" && key !== "") apiKeys[id] = key;
    }
  }
  return { activeProvider: isProviderId(record.activeProvider) ? record.activeProvider : null, apiKeys };
}

/** A settings record as the page keeps it: only catalogue providers, only text keys. */
export function normaliseSettings(settings: ProviderSettings): ProviderSettings {
  const apiKeys: Record<string, string> = {};
  for (const id of ProviderOrder) {
    const key = Object.hasOwn(settings.apiKeys ?? {}, id) ? settings.apiKeys[id] : undefined;
    if (typeof key === "string") apiKeys[id] = key;
  }
  return { activeProvider: isProviderId(settings.activeProvider) ? settings.activeProvider : null, apiKeys };
}

/** How much of the list a history write kept: all of it, only its newest messages, or nothing. */
export type HistoryKept = "all" | "newest" | "none";

export interface HistoryWrite {
  kept: HistoryKept;
  /** The storage writes it took: more than one when it had to find what still fits. */
  writes: number;
}

export interface HistoryStore {
  /** Writes the list; when the storage will not take it whole, as many of its newest messages as it takes. */
  write(messages: readonly ChatMessage[]): HistoryWrite;
  /**
   * Stores fewer of the oldest messages, so that chars more characters fit
   * beside the history (the settings record, which matters more than the
   * oldest messages); messages is the list as it stands. Null when there is
   * no history to make room in.
   */
  giveRoom(messages: readonly ChatMessage[], chars: number): HistoryWrite | null;
  /** Removes the stored history. */
  remove(): void;
}

/**
 * The stored history under the storage's size limit (a few million characters
 * in webviews). When the whole list does not fit, the newest messages that do
 * are stored in its place, found by halving on the first refusal. The longest
 * text that fitted is then the limit for later writes, so a long conversation
 * costs one write per change, as a short one does; a shorter write leaves the
 * limit as it is (else the kept part would shrink by a little with every
 * write), and only a refusal within it searches again. Once not even the
 * newest message fits, nothing is tried again until the history is removed.
 */
export function createHistoryStore(storage: SafeStorage): HistoryStore {
  // The longest text known to fit, once the whole list did not.
  let limit = Infinity;
  let writes = 0;
  // The length of the text the last write stored.
  let stored = 0;

  const put = (texts: readonly string[], kept: number) => {
    writes++;
    const value = `[${texts.slice(texts.length - kept).join(",")}]`;
    if (!storage.write(HistoryStorageKey, value)) return 0;
    stored = value.length;
    return value.length;
  };

  function write(texts: readonly string[]): HistoryKept {
    if (limit === Infinity && put(texts, texts.length)) return "all";
    // The newest messages whose text is within the limit (brackets, and a comma between two).
    let within = 0;
    for (let length = 1; within < texts.length; within++) {
      length += texts[texts.length - 1 - within].length + 1;
      if (length > limit) break;
    }
    let most = limit === Infinity ? texts.length - 1 : within;
    if (most > 0) {
      const length = put(texts, most);
      if (length) {
        if (most < texts.length) {
          if (limit === Infinity) limit = length;
          return "newest";
        }
        limit = Infinity;
        return "all";
      }
      most--;
    }
    // The largest count that fits, by halving; the last write that fitted is the one kept.
    let kept = 0;
    let lo = 1;
    while (lo <= most) {
      const mid = Math.ceil((lo + most) / 2);
      const length = put(texts, mid);
      if (length) {
        kept = mid;
        limit = length;
        lo = mid + 1;
      } else most = mid - 1;
    }
    if (kept > 0) return "newest";
    limit = 0;
    return "none";
  }

  return {
    write(messages) {
      writes = 0;
      const kept = write(messages.map(recordText));
      return { kept, writes };
    },
    giveRoom(messages, chars) {
      if (messages.length === 0) return null;
      writes = 0;
      const texts = messages.map(recordText);
      // Not written in this run yet: what is stored is the list as it was read.
      const current = stored || texts.reduce((length, text) => length + text.length + 1, 1);
      limit = Math.max(0, current - chars);
      const kept = write(texts);
      return { kept, writes };
    },
    remove() {
      limit = Infinity;
      stored = 0;
      storage.remove(HistoryStorageKey);
    },
  };
}
