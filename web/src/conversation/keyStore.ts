// Where the provider keys rest. In desktop mode the host keeps them in the
// user's keyring and the settings record names only where each key is; when
// no keyring answers, the page seals them itself (keyVault); when that fails
// too, they live in memory for this run. Every wait is bounded, so a key
// store that never answers cannot hold up saving or a turn.

import { isDesktopHost, loadHostInvoke, type HostInvoke } from "../bridge/host";
import { createKeyVault, ProtectedPrefix, type KeyVault } from "./keyVault";

export const KeyringPrefix = "keyring:v1:";
/** A keyring secret the user removed that the keyring has not deleted yet; older pages read it as no key. */
export const DeletedPrefix = "deleted:v1:";
/** How long the page waits for its own sealing. */
export const VaultWaitMs = 4000;
/**
 * How long the page waits for one key call, counted from the moment it is
 * made, its wait behind earlier calls of the same provider included. The host
 * answers every key call within 5 s of its arrival (connecting and waiting
 * behind earlier calls included), so 7 s leaves room for the bridge; the one
 * call the host lets run on is one waiting on an unlock prompt, which it never
 * cancels: the page stops waiting here instead, and the call still ends in
 * its turn.
 */
export const HostWaitMs = 7000;

export type StoredForm = "keyring" | "deleted" | "sealed" | "clear" | "unknown";

// A tagged value of a form this page does not know ("name:v2:..."). Provider
// keys themselves never look like this.
const TaggedValue = /^[a-z][a-z0-9]*:v\d+:/;
const OwnPrefixes = [KeyringPrefix, DeletedPrefix, ProtectedPrefix];

/** How a stored key value is held; a keyring form must name the provider it is stored for. */
export function storedForm(id: string, value: string): StoredForm {
  if (value === KeyringPrefix + id) return "keyring";
  if (value === DeletedPrefix + id) return "deleted";
  if (value.startsWith(ProtectedPrefix)) return "sealed";
  // One of our own forms in another case ("DELETED:v1:groq") is damage, not a key.
  const lower = value.toLowerCase();
  if (TaggedValue.test(value) || OwnPrefixes.some((prefix) => lower.startsWith(prefix))) return "unknown";
  return "clear";
}

/** The host's word for a store or delete that it sent but that did not answer in time. */
export const OutcomeUnknown = "it may still take effect";

export type Revealed =
  | { status: "key"; key: string }
  /** Nothing to read: no such secret, a seal that no longer opens, an unknown form. */
  | { status: "none" }
  /** The key store did not answer, or refused: the key may still be there. */
  | { status: "unreadable" };

export interface KeyStore {
  /** The stored form of a key, or null when it cannot be stored protected. */
  protect(id: string, key: string): Promise<string | null>;
  /** The key a stored value stands for. A clear value is its own key. */
  reveal(id: string, stored: string): Promise<Revealed>;
  /** Deletes the keyring's secret of a provider; false when the keyring did not confirm it. */
  forget(id: string): Promise<boolean>;
  /**
   * Whether the keyring may hold a key of the provider that this page sent it:
   * a store confirmed, or sent and not answered either way (not answered in
   * time, or answered that it may still take effect), and no confirmed delete since.
   */
  mayHold(id: string): boolean;
}

/** Starts a wait bound: calls giveUp once ms have passed, unless the returned stop is called first. */
export type KeyTimer = (giveUp: () => void, ms: number) => () => void;

const realTimer: KeyTimer = (giveUp, ms) => {
  const timer = setTimeout(giveUp, ms);
  return () => clearTimeout(timer);
};

export interface KeyStoreEnv {
  vault?: () => KeyVault;
  /** The host call in desktop mode, null in a plain browser. */
  host?: () => Promise<HostInvoke> | null;
  /** Starts each wait bound (VaultWaitMs, HostWaitMs); setTimeout by default. */
  timer?: KeyTimer;
}

type Outcome<T> = { ok: true; value: T } | { ok: false };

/** The promise's value, or not ok when it fails or does not settle within ms. */
function within<T>(work: () => Promise<T>, ms: number, timer: KeyTimer): Promise<Outcome<T>> {
  let stop = () => {};
  const late = new Promise<Outcome<T>>((resolve) => {
    stop = timer(() => resolve({ ok: false }), ms);
  });
  let running: Promise<Outcome<T>>;
  try {
    running = work().then(
      (value) => ({ ok: true, value }),
      () => ({ ok: false }),
    );
  } catch {
    running = Promise.resolve({ ok: false });
  }
  return Promise.race([running, late]).finally(() => stop());
}

export function createKeyStore(env: KeyStoreEnv = {}): KeyStore {
  let vault: KeyVault | undefined;
  const getVault = () => (vault ??= env.vault?.() ?? createKeyVault());
  const host = env.host ?? (() => (isDesktopHost() ? loadHostInvoke() : null));
  const timer = env.timer ?? realTimer;

  // The calls of one provider go to the host one after another, each once the
  // one before has settled (not merely timed out here), so a late store can
  // never land after a newer one. This orders the calls as they leave the
  // page; the host's per-provider queues keep that order up to the keyring
  // and bound each call's wait there.
  const lanes = new Map<string, Promise<unknown>>();
  // Per provider: what the settled calls leave in the keyring (true: may hold
  // our key), and the stores still unsettled.
  const held = new Map<string, boolean>();
  const unsettled = new Map<string, number>();
  const track = (cmd: string, id: string, running: Promise<unknown>) => {
    if (cmd === "read_key") return;
    if (cmd === "store_key") unsettled.set(id, (unsettled.get(id) ?? 0) + 1);
    const unknown = (reason: unknown) => String(reason).includes(OutcomeUnknown);
    void running.then(
      () => held.set(id, cmd === "store_key"),
      (reason) => {
        if (unknown(reason)) held.set(id, true);
      },
    ).finally(() => {
      if (cmd === "store_key") unsettled.set(id, unsettled.get(id)! - 1);
    });
  };
  const call = (cmd: string, args: { provider: string } & Record<string, unknown>): Promise<Outcome<unknown>> | null => {
    const invoke = host();
    if (!invoke) return null;
    const before = lanes.get(args.provider) ?? Promise.resolve();
    const running = before.then(async () => (await invoke)(cmd, args));
    track(cmd, args.provider, running);
    const settled = running.catch(() => {});
    lanes.set(args.provider, settled);
    void settled.then(() => {
      if (lanes.get(args.provider) === settled) lanes.delete(args.provider);
    });
    return within(() => running, HostWaitMs, timer);
  };

  return {
    async protect(id, key) {
      const kept = await call("store_key", { provider: id, key });
      if (kept?.ok) return KeyringPrefix + id;
      const sealed = await within(() => getVault().seal(key, id), VaultWaitMs, timer);
      return sealed.ok ? sealed.value : null;
    },
    async reveal(id, stored) {
      switch (storedForm(id, stored)) {
        case "clear":
          return { status: "key", key: stored };
        case "unknown":
        case "deleted":
          return { status: "none" };
        case "keyring": {
          const read = await call("read_key", { provider: id });
          if (!read?.ok) return { status: "unreadable" };
          if (read.value === null) return { status: "none" };
          return typeof read.value === "string" && read.value !== ""
            ? { status: "key", key: read.value }
            : { status: "unreadable" };
        }
        case "sealed": {
          const opened = await within(() => getVault().open(stored, id), VaultWaitMs, timer);
          if (!opened.ok) return { status: "unreadable" };
          return opened.value === null ? { status: "none" } : { status: "key", key: opened.value };
        }
      }
    },
    async forget(id) {
      return (await call("delete_key", { provider: id }))?.ok ?? false;
    },
    mayHold(id) {
      return (held.get(id) ?? false) || (unsettled.get(id) ?? 0) > 0;
    },
  };
}
