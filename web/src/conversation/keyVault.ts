// API keys at rest: AES-GCM under a non-extractable key that never leaves IndexedDB.

export const ProtectedPrefix = "enc:v1:";

export interface KeyVault {
  /** The protected form of a key, or null when the page cannot protect it. */
  seal(plain: string, purpose: string): Promise<string | null>;
  /** The key in clear text, or null when the value does not open; fails when the vault is unavailable. */
  open(sealed: string, purpose: string): Promise<string | null>;
}

export const isProtected = (value: string) => value.startsWith(ProtectedPrefix);

const DatabaseName = "zorvin-vault";
const StoreName = "keys";
const RecordName = "settings";
const IvLength = 12;

export interface VaultEnv {
  crypto?: Crypto;
  indexedDB?: IDBFactory;
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  const req = factory.open(DatabaseName, 1);
  req.onupgradeneeded = () => req.result.createObjectStore(StoreName);
  return request(req);
}

/** The stored key, or ours when none is stored yet; one transaction, so two pages agree on one key. */
async function storedOrNew(db: IDBDatabase, fresh: CryptoKey): Promise<CryptoKey> {
  const tx = db.transaction(StoreName, "readwrite");
  const store = tx.objectStore(StoreName);
  const existing = await request(store.get(RecordName));
  if (existing instanceof CryptoKey) return existing;
  store.put(fresh, RecordName);
  await new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = tx.onabort = () => reject(tx.error);
  });
  return fresh;
}

async function loadKey(env: VaultEnv): Promise<CryptoKey> {
  const subtle = env.crypto?.subtle; // absent outside a secure context
  const factory = env.indexedDB;
  if (!subtle || !factory) throw new Error("unavailable");
  const db = await openDatabase(factory);
  try {
    const tx = db.transaction(StoreName, "readonly");
    const existing = await request(tx.objectStore(StoreName).get(RecordName));
    if (existing instanceof CryptoKey) return existing;
    const fresh = await subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
    return await storedOrNew(db, fresh);
  } finally {
    db.close();
  }
}

function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

export function createKeyVault(given?: VaultEnv): KeyVault {
  // One key for the page's life; when Web Crypto or IndexedDB is missing it
  // stays unavailable and the keys live in memory only.
  let crypto: Crypto | undefined;
  let key: Promise<CryptoKey | null> | undefined;
  const getKey = () =>
    (key ??= (async () => {
      const env = given ?? { crypto: globalThis.crypto, indexedDB: globalThis.indexedDB };
      crypto = env.crypto;
      return loadKey(env);
    })().catch(() => null));
  const encoder = new TextEncoder();
  const decoder = new TextDecoder("utf-8", { fatal: true });

  return {
    async seal(plain, purpose) {
      const cryptoKey = await getKey();
      if (!cryptoKey || !crypto) return null;
      try {
        const iv = crypto.getRandomValues(new Uint8Array(IvLength));
        const sealed = await crypto.subtle.encrypt(
          { name: "AES-GCM", iv, additionalData: encoder.encode(purpose) },
          cryptoKey,
          encoder.encode(plain),
        );
        const out = new Uint8Array(IvLength + sealed.byteLength);
        out.set(iv);
        out.set(new Uint8Array(sealed), IvLength);
        return ProtectedPrefix + toBase64(out);
      } catch {
        return null;
      }
    },
    async open(sealed, purpose) {
      if (!isProtected(sealed)) return null;
      const cryptoKey = await getKey();
      // Not "no key": the value may open in a run where the vault works.
      if (!cryptoKey || !crypto) throw new Error("The page's key protection is unavailable");
      try {
        const bytes = fromBase64(sealed.slice(ProtectedPrefix.length));
        const plain = await crypto.subtle.decrypt(
          { name: "AES-GCM", iv: bytes.subarray(0, IvLength), additionalData: encoder.encode(purpose) },
          cryptoKey,
          bytes.subarray(IvLength),
        );
        return decoder.decode(plain);
      } catch {
        return null;
      }
    },
  };
}
