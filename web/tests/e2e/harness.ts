// Shared pieces of the browser tests: a static server over the built page, a
// headless Chromium, pages in browser or desktop mode, and canned endpoints.
import { createServer, type Server } from "node:http";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page, type Route } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

export const OutDir = fileURLToPath(new URL("../../../out", import.meta.url));
export const ArtifactsDir = fileURLToPath(new URL("../../../test-artifacts", import.meta.url));

const MediaTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".ico": "image/x-icon",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".exe": "application/octet-stream",
  ".txt": "text/plain; charset=utf-8",
};

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

/** Serves the built page on 127.0.0.1; any path it does not hold gets the
 * index page with status 200, as the desktop host answers. */
export async function startStaticServer(root = OutDir): Promise<StaticServer> {
  if (!existsSync(path.join(root, "index.html"))) {
    throw new Error(`${root}/index.html is missing: build the page first (npm run build)`);
  }
  const server: Server = createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    let file = path.join(root, path.normalize(urlPath).replace(/^(\.\.[/\\])+/, ""));
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) {
      const asFolder = path.join(file, "index.html");
      file = file.startsWith(root) && existsSync(asFolder) ? asFolder : path.join(root, "index.html");
    }
    response.writeHead(200, { "Content-Type": MediaTypes[path.extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("no server address");
  return {
    origin: `http://127.0.0.1:${address.port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

/** One static server and one browser for a test file. */
export function useServerAndBrowser(): { readonly server: StaticServer; readonly browser: Browser } {
  const shared = {} as { server: StaticServer; browser: Browser };
  beforeAll(async () => {
    [shared.server, shared.browser] = await Promise.all([startStaticServer(), launchBrowser()]);
  });
  afterAll(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
      "--disable-sync",
      // A fake microphone; whether the page may use it is granted per context.
      "--use-fake-device-for-media-stream",
    ],
  });
}

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface OpenOptions {
  desktop?: boolean;
  width?: number;
  height?: number;
  microphone?: boolean;
  /** Answers of the stub bridge by command: null resolves, a string rejects. */
  hostAnswers?: Record<string, string | null>;
  /** A keyring behind the stub's key commands in place of fixed answers. */
  keyring?: StubKeyring;
}

export interface StubKeyring {
  /** The secrets it holds at the start, by provider. */
  secrets: Record<string, string>;
  /** How long each read_key takes to answer. */
  readDelayMs?: number;
  /** When set, each read_key fails with this text (after its delay). */
  readRefusal?: string;
}

export interface TestPage {
  context: BrowserContext;
  page: Page;
  /** Console lines of the page, "type: text". */
  consoleLines: string[];
  pageErrors: string[];
  hostCalls(): Promise<HostCall[]>;
  /** The stub keyring's secrets now. */
  secrets(): Promise<Record<string, string>>;
}

/** A fresh context (its own storage) with one page; in desktop mode a stub of
 * the host's bridge object is in place before the page's scripts run. */
export async function openContext(browser: Browser, options: OpenOptions = {}): Promise<TestPage> {
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1280, height: options.height ?? 800 },
    serviceWorkers: "block",
  });
  if (options.microphone) await context.grantPermissions(["microphone"]);
  if (options.desktop) {
    const stub = { answers: options.hostAnswers ?? {}, keyring: options.keyring ?? null };
    await context.addInitScript(({ answers, keyring }: { answers: Record<string, string | null>; keyring: StubKeyring | null }) => {
      const calls: unknown[] = [];
      Object.defineProperty(window, "__zorvinHostCalls", { value: calls });
      const secrets = new Map(Object.entries(keyring?.secrets ?? {}));
      Object.defineProperty(window, "__zorvinSecrets", { value: secrets });
      const keyCommand = (cmd: string, args: Record<string, unknown>): Promise<unknown> | undefined => {
        const id = String(args.provider);
        if (cmd === "store_key") secrets.set(id, String(args.key));
        else if (cmd === "delete_key") secrets.delete(id);
        if (cmd === "store_key" || cmd === "delete_key") return Promise.resolve(null);
        if (cmd !== "read_key") return undefined;
        return new Promise((resolve, reject) =>
          setTimeout(() => {
            if (keyring?.readRefusal) reject(keyring.readRefusal);
            else resolve(secrets.get(id) ?? null);
          }, keyring?.readDelayMs ?? 0),
        );
      };
      (window as unknown as { __ZORVIN_HOST__: unknown }).__ZORVIN_HOST__ = {
        invoke(cmd: string, args: Record<string, unknown>) {
          calls.push({ cmd, args });
          const kept = keyring ? keyCommand(cmd, args) : undefined;
          if (kept) return kept;
          const answer = answers[cmd] ?? null;
          return answer === null ? Promise.resolve(null) : Promise.reject(answer);
        },
      };
    }, stub);
  }
  // No request may leave the machine: anything a test does not answer fails.
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort("internetdisconnected"));
  const page = await context.newPage();
  const consoleLines: string[] = [];
  const pageErrors: string[] = [];
  page.on("console", (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  return {
    context,
    page,
    consoleLines,
    pageErrors,
    hostCalls: () => page.evaluate(() => (window as unknown as { __zorvinHostCalls: HostCall[] }).__zorvinHostCalls),
    secrets: () =>
      page.evaluate(() => Object.fromEntries((window as unknown as { __zorvinSecrets: Map<string, string> }).__zorvinSecrets)),
  };
}

/** The relay's stream: one text event per piece. */
export function relayStream(pieces: string[]): string {
  return pieces
    .map((text) => `data: ${JSON.stringify({ type: "content_block_delta", delta: { type: "text_delta", text } })}\n\n`)
    .join("");
}

/** A provider's stream in the chat-completion form. */
export function providerStream(pieces: string[]): string {
  return (
    pieces.map((content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`).join("") +
    "data: [DONE]\n\n"
  );
}

export function fulfilSse(route: Route, body: string): Promise<void> {
  return route.fulfill({ status: 200, headers: { "Content-Type": "text/event-stream" }, body });
}

export interface Gate {
  /** Resolves once the request has arrived. */
  arrived: Promise<void>;
  open(): void;
}

/** Holds an intercepted request until the test opens the gate. */
export function gate(): Gate & { wait(): Promise<void>; arrive(): void } {
  let open!: () => void;
  let arrive!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  const arrived = new Promise<void>((resolve) => (arrive = resolve));
  return { arrived, open, arrive, wait: () => opened };
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(ArtifactsDir, { recursive: true });
  const width = page.viewportSize()?.width ?? 0;
  // Transitions (the drawer slides on a width change) are run to their end first.
  await page.screenshot({ path: path.join(ArtifactsDir, `${name}-${width}.png`), animations: "disabled" });
}

export const InputPlaceholder = "Type your message or use voice input...";

/** The focused control, as "place: name": the place is the dialog, the drawer (the sidebar) or the page. */
export function focused(page: Page): Promise<string> {
  return page.evaluate(() => {
    const e = document.activeElement as HTMLElement;
    const place = e.closest('[role="dialog"]') ? "dialog" : e.closest("aside") ? "drawer" : "page";
    const name = e.getAttribute("placeholder") ?? e.getAttribute("aria-label") ?? e.getAttribute("title") ?? e.innerText.trim();
    return `${place}: ${name}`;
  });
}

/** One message as the page stores it in its history. */
export function storedMessage(role: "user" | "assistant", content: string, index = 0) {
  const at = 1700000000000 + index * 1000;
  const id = `msg-${at}${role === "user" ? "" : "-ai"}`;
  const metadata = role === "user" ? { metadata: { source: "text" } } : {};
  return { id, content, role, timestamp: new Date(at).toISOString(), ...metadata };
}

/** Puts a history in the page's storage before its scripts run. */
export async function storeHistory(page: Page, messages: object[]): Promise<void> {
  await page.addInitScript((history) => localStorage.setItem("zorvin:history", history), JSON.stringify(messages));
}
