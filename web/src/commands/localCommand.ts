// Messages that begin with "open " are carried out here instead of being sent to a provider.

import { errorText } from "../chat/ChatError";
import { isDesktopHost, loadHostInvoke, type HostInvoke } from "../bridge/host";

export type LocalCommandResult =
  | { handled: false }
  | { handled: true; reply: string; needsDesktop?: undefined }
  | { handled: true; needsDesktop: true; target: string; reply?: undefined };

/** Where the page's origin serves the desktop installer. */
export const InstallerDownloadPath = "/downloads/ZORVIN-Setup.exe";

export const WebSearchUrl = "https://www.google.com/search?q=";

const GoogleDocs = "https://docs.google.com";

export const SiteTable: ReadonlyMap<string, string> = new Map([
  ["google docs", GoogleDocs],
  ["docs", GoogleDocs],
  ["youtube", "https://www.youtube.com"],
  ["google", "https://www.google.com"],
  ["github", "https://github.com"],
  ["reddit", "https://www.reddit.com"],
  ["chatgpt", "https://chatgpt.com"],
  ["twitter", "https://twitter.com"],
  ["x", "https://x.com"],
  ["netflix", "https://www.netflix.com"],
  ["twitch", "https://www.twitch.tv"],
  ["spotify", "https://open.spotify.com"],
  ["gmail", "https://mail.google.com"],
  ["wikipedia", "https://www.wikipedia.org"],
  ["britannica", "https://www.britannica.com"],
  ["amazon", "https://www.amazon.com"],
  ["stackoverflow", "https://stackoverflow.com"],
]);

export const AppWords: readonly string[] = Object.freeze([
  "notepad",
  "calculator",
  "calc",
  "explorer",
  "files",
  "paint",
  "terminal",
  "cmd",
  "command prompt",
]);

export function NeedsDesktopReply(target: string): string {
  return (
    "\u{1F5A5}\uFE0F Opening apps only works in the **desktop app** \u2014 a browser can't launch programs on your computer. " +
    `[Download ZORVIN for desktop](${InstallerDownloadPath}) to open ${target} and anything else.`
  );
}

const Globe = "\u{1F310} ";
const Computer = "\u{1F5A5}\uFE0F ";
const Warning = "\u26A0\uFE0F ";

// Whitespace: the blank, tab, vertical tab, form feed, the line breaks (LF, CR,
// U+2028, U+2029), the no-break space, the byte-order mark and every Unicode
// space separator. That is exactly the set String.prototype.trim removes, and
// the native trim stays linear on long runs of blanks.
const AnySpace = /[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/g;

const trimSpace = (text: string) => text.trim();

export const removeWhitespace = (text: string) => text.replace(AnySpace, "");

/** True when the text is empty or holds only whitespace. */
export function isBlank(text: string): boolean {
  return trimSpace(text) === "";
}

// Without the "u" and "i" flags \b is the ASCII word boundary.
const TheWord = /\bthe\b/g;
const PleaseWord = /\bplease\b/g;

function cleanPhrase(normalised: string): string {
  return trimSpace(normalised.slice("open ".length).replace(TheWord, "").replace(PleaseWord, ""));
}

/** Percent-encodes all but A-Z a-z 0-9 - _ . ! ~ * ' ( ); a lone surrogate goes as U+FFFD. */
export function encodeSearchPhrase(phrase: string): string {
  return encodeURIComponent(phrase.replace(/\p{Surrogate}/gu, "\uFFFD"));
}

function capitalise(phrase: string): string {
  const first = String.fromCodePoint(phrase.codePointAt(0)!);
  return first.toUpperCase() + phrase.slice(first.length);
}

function openInBrowserTab(url: string): void {
  globalThis.window?.open(url, "_blank", "noopener,noreferrer");
}

export interface LocalCommandEnv {
  isDesktopHost?: () => boolean;
  /** Opens a new browser tab (browser mode). */
  openTab?: (url: string) => void;
  /** The host call (desktop mode); by default loaded from its own chunk on first use. */
  loadHostInvoke?: () => Promise<HostInvoke>;
}

export async function handleLocalCommand(
  text: string,
  env: LocalCommandEnv = {},
): Promise<LocalCommandResult> {
  if (typeof text !== "string") return { handled: false };
  const normalised = trimSpace(text.toLowerCase());
  if (!normalised.startsWith("open ")) return { handled: false };
  const phrase = cleanPhrase(normalised);
  const desktop = (env.isDesktopHost ?? isDesktopHost)();
  const openTab = (url: string) => {
    try {
      (env.openTab ?? openInBrowserTab)(url);
    } catch {
      // A blocked tab is not noticed.
    }
  };

  // Desktop mode: the reply waits for the host's answer.
  const viaHost = async (cmd: string, args: Record<string, unknown>, success: string) => {
    try {
      const invoke = await (env.loadHostInvoke ?? loadHostInvoke)();
      await invoke(cmd, args);
      return { handled: true as const, reply: success };
    } catch (err) {
      return { handled: true as const, reply: `${Warning}Couldn't launch ${phrase}: ${errorText(err)}` };
    }
  };

  const site = SiteTable.get(phrase);
  if (site !== undefined) {
    const reply = `${Globe}Opening ${phrase}. Locked in, W.`;
    if (desktop) return viaHost("open_url", { url: site }, reply);
    openTab(site);
    return { handled: true, reply };
  }

  if (AppWords.some((word) => phrase.includes(word))) {
    if (desktop) return viaHost("open_app", { target: phrase }, `${Computer}${capitalise(phrase)} launched.`);
    return { handled: true, needsDesktop: true, target: phrase };
  }

  if (phrase === "") return { handled: false };

  if (!desktop) {
    openTab(WebSearchUrl + encodeSearchPhrase(phrase));
    return {
      handled: true,
      reply: `${Globe}Couldn't find an exact match, so I pulled up a search for "${phrase}", bestie.`,
    };
  }

  const compact = removeWhitespace(phrase);
  const url = compact.includes(".") ? `https://${compact}` : WebSearchUrl + encodeSearchPhrase(phrase);
  return viaHost("open_url", { url }, `${Globe}Opening "${phrase}" for you, bestie.`);
}
