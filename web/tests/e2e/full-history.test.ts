// A history at the storage's real size limit: the reply that takes it over
// keeps the newest messages that fit, the chat says so once, and every later
// turn is stored too, soon after it shows.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { fulfilSse, InputPlaceholder, openContext, relayStream, storedMessage, useServerAndBrowser } from "./harness";

const shared = useServerAndBrowser();

const Trimmed = "\u26A0\uFE0F This conversation is too long to be stored whole";

// Chromium holds some 5.24 M characters an origin: a history a few thousand
// characters short of that, in long messages so that the page stays quick.
const history: object[] = [];
for (let i = 0, length = 2; length < 5_236_000; i++) {
  const message =
    i % 2 === 0
      ? storedMessage("user", `Question ${i} about something ${"and more ".repeat(40)}`, i)
      : storedMessage("assistant", `Answer ${i}: ${"some words ".repeat(100)}`, i);
  history.push(message);
  length += JSON.stringify(message).length + 1;
}

type Stored = { id: string; content: string };
const stored = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("zorvin:history") ?? "[]") as { id: string; content: string }[]);
/** The last messages' texts, a long one by its start and end. */
const tail = (messages: Stored[], n: number) =>
  messages.slice(-n).map((m) => (m.content.length > 80 ? `${m.content.slice(0, 40)}…${m.content.slice(-20)}` : m.content));

describe("a history at the storage's limit", () => {
  it("keeps its newest messages, says so once, and stores every later turn", async () => {
    const { page, pageErrors } = await openContext(shared.browser);
    // Seeded once: a reload shows what the page stored.
    await page.addInitScript((text) => {
      if (sessionStorage.getItem("seeded")) return;
      localStorage.setItem("zorvin:history", text);
      sessionStorage.setItem("seeded", "1");
    }, JSON.stringify(history));
    let turn = 0;
    await page.route("**/api/chat", (route) =>
      fulfilSse(route, relayStream([`Reply ${turn++} `, ...Array.from({ length: 30 }, (_, i) => `part ${i} `.repeat(30)), "END"])),
    );
    // Whether the notice was stored when it first showed.
    await page.addInitScript((notice) => {
      new MutationObserver((_, observer) => {
        if (!document.body?.textContent?.includes(notice)) return;
        observer.disconnect();
        Object.assign(window, { __noticeStoredWhenShown: localStorage.getItem("zorvin:history")?.includes(notice) });
      }).observe(document, { childList: true, subtree: true, characterData: true });
    }, Trimmed);
    await page.goto(shared.server.origin + "/");
    await expect.poll(() => page.getByText(new RegExp(`^(Question|Answer) ${history.length - 1} `)).count()).toBe(1);
    const input = page.getByPlaceholder(InputPlaceholder);

    await input.fill("over the limit");
    await input.press("Enter");
    await expect.poll(() => page.getByText(/^Reply 0 .*END$/).count()).toBe(1);
    await expect.poll(() => page.getByText(Trimmed).count()).toBe(1);
    expect(await page.evaluate(() => (window as unknown as { __noticeStoredWhenShown: boolean }).__noticeStoredWhenShown)).toBe(true);
    // The newest messages, the notice last; the oldest are gone.
    expect(tail(await stored(page), 3)).toEqual([
      "over the limit",
      expect.stringMatching(/^Reply 0 .*END$/),
      expect.stringMatching(/^⚠️ This conversation is too long/),
    ]);
    const kept = await stored(page);
    expect(kept.length).toBeLessThan(history.length + 3);
    expect(kept[0]).not.toEqual(history[0]);

    for (const text of ["one more", "and another"]) {
      const reply = `Reply ${turn}`;
      await input.fill(text);
      await input.press("Enter");
      await expect.poll(() => page.getByText(new RegExp(`^${reply} .*END$`)).count()).toBe(1);
      await expect.poll(async () => tail(await stored(page), 2)).toEqual([text, expect.stringMatching(new RegExp(`^${reply} .*END$`))]);
    }
    expect(await page.getByText(Trimmed).count()).toBe(1);

    await page.reload();
    await expect.poll(() => page.getByText(/^Reply 2 .*END$/).count()).toBe(1);
    await expect.poll(() => page.getByText(Trimmed).count()).toBe(1);
    expect(await page.getByText("one more", { exact: true }).count()).toBe(1);
    expect(await page.getByText(/^Question 0 about/).count()).toBe(0);
    expect(pageErrors).toEqual([]);
  });
});
