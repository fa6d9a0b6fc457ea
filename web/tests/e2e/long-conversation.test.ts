// A long stored conversation: the list opens at its end, keeps the end in view
// while a reply streams, and spaces every row alike however the rows are held.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { fulfilSse, InputPlaceholder, openContext, relayStream, screenshot, storedMessage, storeHistory, useServerAndBrowser } from "./harness";

const shared = useServerAndBrowser();

const Count = 300;
const history = Array.from({ length: Count }, (_, i) =>
  i % 2 === 0
    ? storedMessage("user", `Question ${i}`, i)
    : storedMessage("assistant", `## Answer ${i}\n\n${"Some words of the answer. ".repeat(1 + (i % 7) * 8)}\n\n- one\n- two`, i),
);

const theList = () => document.querySelector(".zorvin-message-user")!.closest(".overflow-y-auto")!;

/** How far the list's end is below its visible part, in pixels. */
const belowEnd = (page: Page) =>
  page.evaluate((list) => {
    const element = new Function(`return (${list})()`)() as Element;
    return element.scrollHeight - element.clientHeight - element.scrollTop;
  }, theList.toString());

describe("a long conversation", () => {
  it("opens at its end and stays there while a reply streams; rows are spaced alike", async () => {
    const { page } = await openContext(shared.browser);
    await storeHistory(page, history);
    await page.route("**/api/chat", (route) =>
      fulfilSse(route, relayStream([...Array.from({ length: 40 }, (_, i) => `Paragraph ${i} of the reply.\n\n`), "THE-END"])),
    );
    await page.goto(shared.server.origin + "/");
    const rows = page.locator(".zorvin-message-user, .zorvin-message-ai");
    await expect.poll(() => rows.count()).toBe(Count);
    await expect.poll(() => belowEnd(page), { timeout: 10_000 }).toBeLessThanOrEqual(1);
    expect(await rows.last().isVisible()).toBe(true);

    await page.getByPlaceholder(InputPlaceholder).fill("go");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".zorvin-message-ai").last().textContent()).toContain("THE-END");
    await expect.poll(() => belowEnd(page), { timeout: 10_000 }).toBeLessThanOrEqual(1);
    const end = await page.getByText("THE-END").boundingBox();
    expect(end!.y + end!.height).toBeLessThanOrEqual(800);
    await screenshot(page, "long-conversation-end");

    // From the top down, each row 1rem below the one before it.
    await page.evaluate(() => document.querySelector(".zorvin-message-user")!.closest(".overflow-y-auto")!.scrollTo({ top: 0 }));
    const gaps = await page.evaluate(() => {
      const bubbles = [...document.querySelectorAll(".zorvin-message-user, .zorvin-message-ai")];
      const rowsOf = bubbles.slice(0, 140).map((b) => b.parentElement!.getBoundingClientRect());
      return rowsOf.slice(1).map((r, i) => Math.round(r.top - rowsOf[i].bottom));
    });
    expect(new Set(gaps)).toEqual(new Set([16]));
    expect(await rows.first().isVisible()).toBe(true);
  });
});
