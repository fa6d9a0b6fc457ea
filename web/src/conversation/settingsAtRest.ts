// The settings record at rest: reading it and its keys, merging a Save with
// what is stored, and writing it back, every key in its protected form.
//
// The rule every path here keeps: a stored key leaves the record and the
// keyring only when the user empties a field that showed it and saves. A key
// not read yet, or not readable, is not an absent key.

import { isProviderId, ProviderOrder, type ProviderId } from "../chat/providers";
import { DeletedPrefix, storedForm, type KeyStore, type Revealed } from "./keyStore";
import { normaliseSettings, readSettings, SettingsStorageKey, type SafeStorage, type StoredSettings } from "./storage";
import type { ProviderSettings, StoredKeyState } from "./types";

export interface SettingsAtRestEnv {
  keys: KeyStore;
  storage: SafeStorage;
  isDesktop: () => boolean;
  /** Changes the page's settings. */
  change: (next: (current: ProviderSettings) => ProviderSettings) => void;
  /** Called whenever a stored key starts or ends being read (see `storedKeys`). */
  storedKeysChanged?: () => void;
}

export interface SettingsAtRest {
  /** Reads the record and its keys; settles once each key is read and the record is rewritten where it needs to be. */
  load(): Promise<void>;
  /** Adopts a Save at once, merged with what is stored, and reads unread keys again; settles when it is written. */
  save(given: ProviderSettings): Promise<void>;
  /** A key of this provider is stored but has not been read, or could not be. */
  unread(id: ProviderId): boolean;
  /** The provider's key for a turn: a read in progress is waited for, one that failed is tried again. */
  keyFor(id: ProviderId): Promise<Revealed>;
  /** Each stored key not known yet: being read (or about to be), or its last read failed. */
  storedKeys(): Partial<Record<ProviderId, StoredKeyState>>;
}

/** What the page knows of one provider's stored key: its text, or only that the record holds one. */
type Slot = { kind: "known"; key: string } | { kind: "stored"; reading?: Promise<Revealed>; failed?: boolean };

/** One provider's change in a write: a key to store (again), or a key the user removed. */
type Change = { put: string; unchanged: boolean } | "drop";

const Unreadable: Revealed = { status: "unreadable" };

export function createSettingsAtRest(env: SettingsAtRestEnv): SettingsAtRest {
  const { keys, storage } = env;
  // The record as this page last read or wrote it.
  let record: StoredSettings | undefined;
  const slots = new Map<ProviderId, Slot>();
  // The active provider as the latest load or Save decided it.
  let active: ProviderId | null = null;
  let saved = false;
  // Writes run one after another, so the last Save is the one stored.
  let writes: Promise<void> = Promise.resolve();

  function stored(): StoredSettings {
    if (!record) {
      record = readSettings(storage.read(SettingsStorageKey));
      active = record.activeProvider;
      for (const [id, value] of Object.entries(record.apiKeys) as [ProviderId, string][]) {
        if (storedForm(id, value) !== "deleted") slots.set(id, { kind: "stored" });
      }
    }
    return record;
  }

  function answer(id: ProviderId): Revealed {
    const slot = slots.get(id);
    if (!slot) return { status: "none" };
    return slot.kind === "known" ? { status: "key", key: slot.key } : Unreadable;
  }

  function read(id: ProviderId, slot: Extract<Slot, { kind: "stored" }>): Promise<Revealed> {
    if (slot.reading) return slot.reading;
    const value = stored().apiKeys[id] ?? "";
    const adopt = (found: Revealed): Revealed => {
      if (slots.get(id) !== slot) return answer(id); // a Save gave this provider a key meanwhile
      if (found.status === "key") {
        slots.set(id, { kind: "known", key: found.key });
        env.change((s) => ({ ...s, apiKeys: { ...s.apiKeys, [id]: found.key } }));
      } else if (found.status === "none") {
        slots.delete(id);
      }
      return found;
    };
    const reading: Promise<Revealed> = keys
      .reveal(id, value)
      .catch(() => Unreadable)
      .then((found) => {
        if (slot.reading === reading) slot.reading = undefined;
        slot.failed = found.status === "unreadable";
        const result = adopt(found);
        env.storedKeysChanged?.();
        return result;
      });
    slot.reading = reading;
    env.storedKeysChanged?.();
    return reading;
  }

  function queue(write: () => Promise<void>): Promise<void> {
    writes = writes.then(write, write);
    return writes;
  }

  function commit(next: StoredSettings): void {
    const apiKeys: Partial<Record<ProviderId, string>> = {};
    for (const id of ProviderOrder) if (next.apiKeys[id]) apiKeys[id] = next.apiKeys[id];
    const text = JSON.stringify({ activeProvider: next.activeProvider, apiKeys });
    const before = record;
    record = { activeProvider: next.activeProvider, apiKeys };
    if (before && JSON.stringify(before) === text) return;
    storage.write(SettingsStorageKey, text);
  }

  /** A stored form that the page would not write again for the same key. */
  function lasting(id: ProviderId, value: string | undefined): boolean {
    const form = value === undefined ? undefined : storedForm(id, value);
    return form === "keyring" || (form === "sealed" && !env.isDesktop());
  }

  // A removed key whose delete the keyring did not confirm stays marked in the
  // record, and the delete is tried again at the next write and the next start.
  async function forgetRemoved(): Promise<void> {
    const marked = ProviderOrder.filter((id) => record?.apiKeys[id] === DeletedPrefix + id);
    if (marked.length === 0) return;
    const done = await Promise.all(marked.map((id) => keys.forget(id)));
    const rec = stored();
    const apiKeys = { ...rec.apiKeys };
    marked.forEach((id, i) => {
      if (done[i] && apiKeys[id] === DeletedPrefix + id) delete apiKeys[id];
    });
    commit({ ...rec, apiKeys });
  }

  async function write(changes: Map<ProviderId, Change>, activeProvider: ProviderId | null): Promise<void> {
    const rec = stored();
    const apiKeys = { ...rec.apiKeys };
    await Promise.all(
      [...changes].map(async ([id, change]) => {
        const was = rec.apiKeys[id];
        // A sealed key may have a twin in the keyring: a store the host did
        // not answer in time can still land there.
        const inKeyring =
          (was !== undefined && ["keyring", "deleted"].includes(storedForm(id, was))) || keys.mayHold(id);
        if (change === "drop") {
          if (inKeyring) apiKeys[id] = DeletedPrefix + id;
          else delete apiKeys[id];
          return;
        }
        if (change.unchanged && lasting(id, was)) return;
        const form = await keys.protect(id, change.put);
        if (form) apiKeys[id] = form;
        // Kept in memory for this run; an older secret of the provider must not outlive it.
        else if (inKeyring) apiKeys[id] = DeletedPrefix + id;
        else delete apiKeys[id];
      }),
    );
    commit({ activeProvider, apiKeys });
    await forgetRemoved();
  }

  /** Clear text is written back protected; in desktop mode a key the page sealed itself moves to the keyring. */
  function rewrite(): Promise<void> {
    return queue(async () => {
      const rec = stored();
      const apiKeys = { ...rec.apiKeys };
      await Promise.all(
        ProviderOrder.map(async (id) => {
          const slot = slots.get(id);
          const was = rec.apiKeys[id];
          if (slot?.kind !== "known" || was === undefined) return;
          const form = storedForm(id, was);
          if (form !== "clear" && !(form === "sealed" && env.isDesktop())) return;
          // When the key cannot be protected the stored form is left as it is rather than lost.
          const kept = await keys.protect(id, slot.key);
          if (kept) apiKeys[id] = kept;
        }),
      );
      commit({ ...stored(), apiKeys });
      await forgetRemoved();
    });
  }

  return {
    async load() {
      const rec = stored();
      if (!saved) env.change(() => ({ activeProvider: rec.activeProvider, apiKeys: {} }));
      const reads: Promise<Revealed>[] = [];
      for (const [id, slot] of slots) if (slot.kind === "stored") reads.push(read(id, slot));
      await Promise.all(reads);
      await rewrite();
    },

    save(given) {
      stored();
      saved = true;
      const adopted = normaliseSettings(given);
      const changes = new Map<ProviderId, Change>();
      for (const id of ProviderOrder) {
        const typed = adopted.apiKeys[id] ?? "";
        const slot = slots.get(id);
        if (typed !== "") {
          const unchanged = slot?.kind === "known" && slot.key === typed;
          if (!unchanged) slots.set(id, { kind: "known", key: typed });
          changes.set(id, { put: typed, unchanged });
        } else if (slot?.kind === "known") {
          // The field showed this key and the user emptied it.
          slots.delete(id);
          changes.set(id, "drop");
        }
        // Otherwise the key was not read (yet): kept exactly as stored.
      }
      // A Save that names no provider while the stored one's key is unread
      // keeps it: that Save never showed the choice.
      const chosen = isProviderId(adopted.activeProvider) ? adopted.activeProvider : null;
      active = chosen ?? (active !== null && slots.get(active)?.kind === "stored" ? active : null);
      const apiKeys: Record<string, string> = {};
      for (const [id, slot] of slots) if (slot.kind === "known") apiKeys[id] = slot.key;
      const activeProvider = active;
      env.change(() => ({ activeProvider, apiKeys }));
      env.storedKeysChanged?.();
      // Keys that could not be read are tried again: the keyring may be unlocked by now.
      for (const [id, slot] of slots) if (slot.kind === "stored") void read(id, slot);
      return queue(() => write(changes, activeProvider));
    },

    unread(id) {
      stored();
      return slots.get(id)?.kind === "stored";
    },

    storedKeys() {
      stored();
      const out: Partial<Record<ProviderId, StoredKeyState>> = {};
      for (const [id, slot] of slots) {
        if (slot.kind === "stored") out[id] = slot.reading || !slot.failed ? "reading" : "unreadable";
      }
      return out;
    },

    async keyFor(id) {
      stored();
      const slot = slots.get(id);
      return slot?.kind === "stored" ? read(id, slot) : answer(id);
    },
  };
}
