// Desktop mode is the presence of the bridge object the host injects before the page's scripts run.

export interface HostBridge {
  invoke(cmd: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __ZORVIN_HOST__?: HostBridge;
  }
}

/** True exactly when the host's bridge object exists; its value is not examined. */
export function isDesktopHost(): boolean {
  return "__ZORVIN_HOST__" in globalThis;
}

export type HostInvoke = (cmd: string, args?: Record<string, unknown>, options?: unknown) => Promise<unknown>;

let loading: Promise<HostInvoke> | undefined;

/** The host call, from its own chunk, fetched the first time a desktop command needs it. */
export function loadHostInvoke(): Promise<HostInvoke> {
  loading ??= import("./hostInvoke").then(
    (module) => module.hostInvoke,
    (err: unknown) => {
      loading = undefined; // a failed chunk load is tried again next time
      throw err;
    },
  );
  return loading;
}
