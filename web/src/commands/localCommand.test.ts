import { afterEach, describe, expect, it, vi } from "vitest";
import { handleLocalCommand, NeedsDesktopReply, removeWhitespace, WebSearchUrl } from "./localCommand";

type Mode = "desktop" | "browser";
type Outcome =
  | { reply: string }
  | { unhandled: true }
  | { needsDesktop: string };

interface Case {
  text: string;
  mode: Mode;
  outcome: Outcome;
  /** Desktop: the one host call made. Browser: the one tab opened. */
  opens?: [string, Record<string, unknown>] | string;
  /** The host's rejection value for the call. */
  rejects?: unknown;
}

const search = (encoded: string) => WebSearchUrl + encoded;
const yt = "https://www.youtube.com";

const cases: Case[] = [
  { text: "  OPEN   YouTube  ", mode: "desktop", outcome: { reply: "🌐 Opening youtube. Locked in, W." }, opens: ["open_url", { url: yt }] },
  { text: "  OPEN   YouTube  ", mode: "browser", outcome: { reply: "🌐 Opening youtube. Locked in, W." }, opens: yt },
  { text: "\u3000open youtube\u00a0\u2028", mode: "browser", outcome: { reply: "🌐 Opening youtube. Locked in, W." }, opens: yt },
  { text: "open the youtube please", mode: "desktop", outcome: { reply: "🌐 Opening youtube. Locked in, W." }, opens: ["open_url", { url: yt }] },
  { text: "open x", mode: "browser", outcome: { reply: "🌐 Opening x. Locked in, W." }, opens: "https://x.com" },
  { text: "open twitter", mode: "browser", outcome: { reply: "🌐 Opening twitter. Locked in, W." }, opens: "https://twitter.com" },
  { text: "open google docs", mode: "browser", outcome: { reply: "🌐 Opening google docs. Locked in, W." }, opens: "https://docs.google.com" },
  { text: "open youtube", mode: "desktop", outcome: { reply: "⚠️ Couldn't launch youtube: no handler" }, opens: ["open_url", { url: yt }], rejects: "no handler" },
  // whole-word removal leaves the blanks in place
  { text: "open the theme", mode: "browser", outcome: { reply: '🌐 Couldn\'t find an exact match, so I pulled up a search for "theme", bestie.' }, opens: search("theme") },
  { text: "open google the docs", mode: "desktop", outcome: { reply: '🌐 Opening "google  docs" for you, bestie.' }, opens: ["open_url", { url: search("google%20%20docs") }] },
  { text: "open pleasethe mother", mode: "browser", outcome: { reply: '🌐 Couldn\'t find an exact match, so I pulled up a search for "pleasethe mother", bestie.' }, opens: search("pleasethe%20mother") },
  // not commands
  ...["open", "open ", "opening hours", "open\tyoutube", "open the", "open please", "open the please  the", "hello open youtube", ""].map(
    (text): Case => ({ text, mode: "desktop", outcome: { unhandled: true } }),
  ),
  { text: "open please", mode: "browser", outcome: { unhandled: true } },
  // programs
  { text: "open notepad", mode: "desktop", outcome: { reply: "🖥️ Notepad launched." }, opens: ["open_app", { target: "notepad" }] },
  { text: "Open Command Prompt", mode: "desktop", outcome: { reply: "🖥️ Command prompt launched." }, opens: ["open_app", { target: "command prompt" }] },
  { text: "open file explorer", mode: "desktop", outcome: { reply: "🖥️ File explorer launched." }, opens: ["open_app", { target: "file explorer" }] },
  { text: "open my notepad", mode: "desktop", outcome: { reply: "⚠️ Couldn't launch my notepad: Unknown app: my notepad" }, opens: ["open_app", { target: "my notepad" }], rejects: "Unknown app: my notepad" },
  { text: "open files.com", mode: "desktop", outcome: { reply: "⚠️ Couldn't launch files.com: Unknown app: files.com" }, opens: ["open_app", { target: "files.com" }], rejects: "Unknown app: files.com" },
  { text: "open notepad", mode: "browser", outcome: { needsDesktop: "notepad" } },
  { text: "open files.com", mode: "browser", outcome: { needsDesktop: "files.com" } },
  // addresses and searches
  { text: "open example .com", mode: "desktop", outcome: { reply: '🌐 Opening "example .com" for you, bestie.' }, opens: ["open_url", { url: "https://example.com" }] },
  { text: "open example .com", mode: "browser", outcome: { reply: '🌐 Couldn\'t find an exact match, so I pulled up a search for "example .com", bestie.' }, opens: search("example%20.com") },
  { text: "open cheap flights", mode: "desktop", outcome: { reply: '🌐 Opening "cheap flights" for you, bestie.' }, opens: ["open_url", { url: search("cheap%20flights") }] },
  { text: "open [bad.host", mode: "desktop", outcome: { reply: "⚠️ Couldn't launch [bad.host: invalid url" }, opens: ["open_url", { url: "https://[bad.host" }], rejects: "invalid url" },
  { text: "open constructor", mode: "browser", outcome: { reply: '🌐 Couldn\'t find an exact match, so I pulled up a search for "constructor", bestie.' }, opens: search("constructor") },
  // encoding: unreserved marks stay, everything else as upper-case UTF-8 escapes
  { text: "open Über a&b=c/d?e#f+g a-b_c.d!e~f*g'h(i)j", mode: "browser", outcome: { reply: '🌐 Couldn\'t find an exact match, so I pulled up a search for "über a&b=c/d?e#f+g a-b_c.d!e~f*g\'h(i)j", bestie.' }, opens: search("%C3%BCber%20a%26b%3Dc%2Fd%3Fe%23f%2Bg%20a-b_c.d!e~f*g'h(i)j") },
  { text: "open caf\u00e9 \u{1F600} \ud800x", mode: "desktop", outcome: { reply: '🌐 Opening "café 😀 \ud800x" for you, bestie.' }, opens: ["open_url", { url: search("caf%C3%A9%20%F0%9F%98%80%20%EF%BF%BDx") }] },
];

afterEach(() => void vi.unstubAllGlobals());


describe("handleLocalCommand", () => {
  it.each(cases)("$mode: $text", async ({ text, mode, outcome, opens, rejects }) => {
    const invoke = vi.fn((..._args: unknown[]) => (rejects === undefined ? Promise.resolve(null) : Promise.reject(rejects)));
    if (mode === "desktop") vi.stubGlobal("__ZORVIN_HOST__", { invoke });
    const open = vi.fn();
    vi.stubGlobal("window", { open });

    const result = await handleLocalCommand(text);

    if ("unhandled" in outcome) expect(result).toEqual({ handled: false });
    else if ("needsDesktop" in outcome) expect(result).toEqual({ handled: true, needsDesktop: true, target: outcome.needsDesktop });
    else expect(result).toEqual({ handled: true, reply: outcome.reply });

    if (mode === "desktop") {
      expect(open).not.toHaveBeenCalled();
      expect(invoke.mock.calls).toEqual(opens ? [[...(opens as [string, object]), undefined]] : []);
    } else {
      expect(invoke).not.toHaveBeenCalled();
      expect(open.mock.calls).toEqual(opens ? [[opens, "_blank", "noopener,noreferrer"]] : []);
    }
  });

  it("never fails: a blocked tab, a bridge that throws or one without invoke still give a reply", async () => {
    vi.stubGlobal("window", {
      open: () => {
        throw new DOMException("blocked", "SecurityError");
      },
    });
    expect(await handleLocalCommand("open github")).toEqual({ handled: true, reply: "🌐 Opening github. Locked in, W." });
    vi.stubGlobal("__ZORVIN_HOST__", {
      invoke: () => {
        throw new Error("bridge down");
      },
    });
    expect(await handleLocalCommand("open notepad")).toEqual({ handled: true, reply: "⚠️ Couldn't launch notepad: Error: bridge down" });
    vi.stubGlobal("__ZORVIN_HOST__", null);
    expect(await handleLocalCommand("open github")).toEqual({
      handled: true,
      reply: "⚠️ Couldn't launch github: The desktop host is not available",
    });
  });

  it("shows a desktop reply only after the host has answered", async () => {
    let answer!: (v: null) => void;
    vi.stubGlobal("__ZORVIN_HOST__", { invoke: () => new Promise((r) => (answer = r)) });
    let settled = false;
    const pending = handleLocalCommand("open github").then((r) => ((settled = true), r));
    await new Promise((r) => setTimeout(r, 10));
    expect(settled).toBe(false);
    answer(null);
    expect(await pending).toEqual({ handled: true, reply: "🌐 Opening github. Locked in, W." });
  });

  it("writes the needs-desktop reply with its link and code points", () => {
    expect(NeedsDesktopReply("notepad")).toBe(
      "\u{1F5A5}\uFE0F Opening apps only works in the **desktop app** \u2014 a browser can't launch programs on your computer. " +
        "[Download ZORVIN for desktop](/downloads/ZORVIN-Setup.exe) to open notepad and anything else.",
    );
  });

  it("treats exactly the trimmed whitespace set as whitespace", () => {
    const expected = [0x9, 0xa, 0xb, 0xc, 0xd, 0x20, 0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff];
    for (let c = 0x2000; c <= 0x200a; c++) expected.push(c);
    const removed: number[] = [];
    const trimmed: number[] = [];
    for (let c = 0; c <= 0xffff; c++) {
      const ch = String.fromCharCode(c);
      if (removeWhitespace(ch) === "") removed.push(c);
      if (ch.trim() === "") trimmed.push(c);
    }
    expect(removed).toEqual(expected.sort((a, b) => a - b));
    expect(trimmed).toEqual(removed);
  });
});
