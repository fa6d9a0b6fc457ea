// A long stored conversation: the list opens at its end, keeps the end in view
// while a reply streams, keeps every row in the document but has the engine
// skip the blocks far from the view, and shows every row, spaced alike, to a
// reader who scrolls through it.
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

const Rows = ".zorvin-message-user, .zorvin-message-ai";

/** How far the list's end is below its visible part, in pixels. */
const belowEnd = (page: Page) =>
  page.evaluate(() => {
    const list = document.querySelector(".overflow-y-auto.space-y-4")!;
    return list.scrollHeight - list.clientHeight - list.scrollTop;
  });

/** Scrolls the list to `top` and, once the rows in view are drawn, gives their
 * texts and the gaps between them; null while a skipped block is still in view. */
const rowsInView = (page: Page, top: number) =>
  page.evaluate(async (top) => {
    const list = document.querySelector(".overflow-y-auto.space-y-4")!;
    list.scrollTo({ top });
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const view = list.getBoundingClientRect();
    const inView = (r: DOMRect) => r.bottom > view.top && r.top < view.bottom;
    // A held block is an empty box; a skipped one is not drawn.
    const drawn = (block: Element) => !!block.firstElementChild?.checkVisibility({ contentVisibilityAuto: true });
    if ([...list.querySelectorAll("[data-block]")].some((block) => inView(block.getBoundingClientRect()) && !drawn(block))) {
      return null;
    }
    const rows = [...list.querySelectorAll(".zorvin-message-user, .zorvin-message-ai")]
      .map((bubble) => ({ text: bubble.textContent!, box: bubble.parentElement!.getBoundingClientRect() }))
      .filter((row) => inView(row.box));
    return {
      texts: rows.map((row) => row.text),
      gaps: rows.slice(1).map((row, i) => Math.round(row.box.top - rows[i].box.bottom)),
      scrollTop: list.scrollTop,
      scrollHeight: list.scrollHeight,
      clientHeight: list.clientHeight,
    };
  }, top);

describe("a long conversation", () => {
  it("opens at its end and stays there while a reply streams; every row is reached by scrolling, spaced alike", async () => {
    const { page } = await openContext(shared.browser);
    await storeHistory(page, history);
    await page.route("**/api/chat", (route) =>
      fulfilSse(route, relayStream([...Array.from({ length: 40 }, (_, i) => `Paragraph ${i} of the reply.\n\n`), "THE-END"])),
    );
    await page.goto(shared.server.origin + "/");
    const rows = page.locator(Rows);
    await expect.poll(() => page.getByText(`Answer ${Count - 1}`).count()).toBe(1);
    await expect.poll(() => belowEnd(page), { timeout: 10_000 }).toBeLessThanOrEqual(1);
    expect(await rows.last().isVisible()).toBe(true);
    // Far from the view the rows are held, not drawn.
    await expect.poll(() => rows.count()).toBeLessThan(Count);
    expect(await page.getByText("Question 0", { exact: true }).count()).toBe(0);

    await page.getByPlaceholder(InputPlaceholder).fill("go");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".zorvin-message-ai").last().textContent()).toContain("THE-END");
    await expect.poll(() => belowEnd(page), { timeout: 10_000 }).toBeLessThanOrEqual(1);
    const end = await page.getByText("THE-END").boundingBox();
    expect(end!.y + end!.height).toBeLessThanOrEqual(800);
    await screenshot(page, "long-conversation-end");

    // From the top down a screen at a time: each row shows, 1rem below the one before it.
    const seen = new Set<string>();
    for (let top = 0; ; ) {
      let shown: Awaited<ReturnType<typeof rowsInView>> = null;
      await expect.poll(async () => (shown = await rowsInView(page, top))).not.toBeNull();
      expect(new Set(shown!.gaps)).toEqual(new Set(shown!.texts.length > 1 ? [16] : []));
      shown!.texts.forEach((text) => seen.add(text));
      if (shown!.scrollTop + shown!.clientHeight >= shown!.scrollHeight - 1) break;
      top = shown!.scrollTop + Math.floor(shown!.clientHeight * 0.8);
    }
    // Each row by the first words it shows.
    const key = (text: string) => text.match(/^(Question|Answer) \d+/)?.[0] ?? (text.includes("THE-END") ? "THE-END" : text);
    const expected = history.map((m, i) => `${m.role === "user" ? "Question" : "Answer"} ${i}`);
    expect([...seen].map(key).sort()).toEqual([...expected, "go", "THE-END"].sort());
  });

  // Headless Chromium draws no scrollbars, so the pointer's jump here is a fast wheel.
  it("shows rows in every frame after a jump: the opening scroll, End, Home and a fast wheel", async () => {
    const { page } = await openContext(shared.browser);
    await storeHistory(page, history);
    // For each rendered frame, whether rows are drawn in the list's visible
    // part: a held box or a skipped block in view draws nothing. Each frame
    // is read as it is painted: after its animation callbacks (where the list
    // draws what a jump brought into view) and its layout, in a resize
    // observer's callback, which a probe whose width changes every frame calls
    // in every frame. Read later, in a task after the frame, a change made by
    // another task in between would count as a frame the user saw.
    await page.addInitScript(() => {
      const frames: boolean[] = [];
      Object.assign(window, { __frames: frames });
      const check = () => {
        const list = document.querySelector(".overflow-y-auto.space-y-4");
        if (!list?.querySelector(".zorvin-message-user, .zorvin-message-ai")) return;
        const view = list.getBoundingClientRect();
        const inView = (r: DOMRect) => r.bottom > view.top && r.top < view.bottom;
        let drawn = false;
        for (const child of list.children) {
          if (!inView(child.getBoundingClientRect())) continue;
          const first = child.firstElementChild;
          if (!first || !first.checkVisibility({ contentVisibilityAuto: true })) continue;
          for (const bubble of child.querySelectorAll(".zorvin-message-user, .zorvin-message-ai")) {
            if (inView(bubble.getBoundingClientRect())) drawn = true;
          }
        }
        frames.push(drawn);
      };
      const probe = document.createElement("div");
      probe.style.cssText = "position:fixed;top:0;left:0;height:1px;width:1px;visibility:hidden;pointer-events:none";
      new ResizeObserver(check).observe(probe);
      let wide = false;
      const next = () =>
        requestAnimationFrame(() => {
          if (!probe.isConnected) document.documentElement.append(probe);
          wide = !wide;
          probe.style.width = wide ? "2px" : "1px";
          next();
        });
      next();
    });
    const frames = () => page.evaluate(() => (window as unknown as { __frames: boolean[] }).__frames.splice(0));
    const settle = () => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 600)));
    await page.goto(shared.server.origin + "/");
    await expect.poll(() => page.getByText(`Answer ${Count - 1}`).count()).toBe(1);
    await expect.poll(() => belowEnd(page), { timeout: 10_000 }).toBeLessThanOrEqual(1);
    await settle();
    const blank = (seen: boolean[]) => seen.filter((drawn) => !drawn).length;
    expect(blank(await frames()), "the opening scroll").toBe(0);

    const list = page.locator(".overflow-y-auto.space-y-4");
    const box = (await list.boundingBox())!;
    await page.mouse.click(box.x + 6, box.y + box.height / 2);
    for (const key of ["Home", "End", "Home"]) {
      await page.keyboard.press(key);
      await settle();
      const seen = await frames();
      expect(seen.length, key).toBeGreaterThan(5);
      expect(blank(seen), key).toBe(0);
    }
    // A jump by the pointer: the wheel, spun fast from the top.
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 10; i++) await page.mouse.wheel(0, 4000);
    await settle();
    expect(await list.evaluate((e) => e.scrollTop)).toBeGreaterThan(20_000);
    expect(blank(await frames()), "the wheel").toBe(0);
  });
});
