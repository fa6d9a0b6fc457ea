// The page's one way into the desktop host. Loaded on first use in desktop mode only.

import type { HostBridge } from "./host";

/** Forwards a command to the host bridge; every failure, a missing bridge included, is a rejection. */
export function hostInvoke(
  cmd: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<unknown> {
  try {
    const bridge = (globalThis as { __ZORVIN_HOST__?: HostBridge }).__ZORVIN_HOST__;
    if (typeof bridge?.invoke !== "function") {
      return Promise.reject("The desktop host is not available");
    }
    return Promise.resolve(bridge.invoke(cmd, args, options));
  } catch (err) {
    return Promise.reject(err);
  }
}
