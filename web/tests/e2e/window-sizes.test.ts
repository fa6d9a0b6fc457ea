// The page in small windows, in both modes: nothing runs off the side in a
// narrow one, and in a short one only the list and the sidebar scroll, never
// the page itself.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { InputPlaceholder, openContext, screenshot, storedMessage, storeHistory, useServerAndBrowser } from "./harness";

const shared = useServerAndBrowser();

// A conversation taller than any of the windows here.
const History = Array.from({ length: 30 }, (_, i) =>
  i % 2
    ? storedMessage("assistant", `Reply ${i}: a few words about part ${i}.`, i)
    : storedMessage("user", `Question ${i}: how does part ${i} work?`, i),
);

/** Where the page itself stands: its scroll and how far it could scroll. */
function pageScroll(page: Page) {
  return page.evaluate(() => {
    const root = document.scrollingElement!;
    return {
      scrollX: window.scrollX,
      scrollY: window.scrollY,
      overflowX: root.scrollWidth - root.clientWidth,
      overflowY: root.scrollHeight - root.clientHeight,
      headerTop: document.querySelector("header")!.getBoundingClientRect().top,
    };
  });
}

const Still = { scrollX: 0, scrollY: 0, overflowX: 0, overflowY: 0, headerTop: 0 };

describe("narrow windows", () => {
  for (const desktop of [false, true]) {
    it(`keep the microphone and Send in view down to 320 px (${desktop ? "desktop" : "browser"} mode)`, async () => {
      const { page, context } = await openContext(shared.browser, { desktop, width: 375, height: 640 });
      await page.goto(shared.server.origin + "/");
      const field = page.getByPlaceholder(InputPlaceholder);
      await field.fill("a message long enough to fill the whole field and more");
      const send = page.locator('button[type="submit"]');
      const microphone = page.getByTitle("Start recording");
      for (const width of [375, 320]) {
        await page.setViewportSize({ width, height: 640 });
        await expect.poll(() => pageScroll(page)).toEqual(Still);
        // Inside the bar's 1rem padding on the right, the field narrower than its default.
        const sendBox = (await send.boundingBox())!;
        const micBox = (await microphone.boundingBox())!;
        expect(sendBox.x + sendBox.width).toBeLessThanOrEqual(width - 16);
        expect(micBox.x + micBox.width).toBeLessThanOrEqual(sendBox.x);
        expect((await field.boundingBox())!.x).toBeGreaterThanOrEqual(16);
        await screenshot(page, `narrow-${desktop ? "desktop" : "browser"}`);
      }
      // The button is not just in view but takes the click.
      await send.click();
      await expect.poll(() => field.inputValue()).toBe("");
      await context.close();
    });
  }
});

describe("short windows", () => {
  const cases = [
    { desktop: false, width: 1100, height: 450 },
    { desktop: true, width: 1100, height: 450 },
    { desktop: false, width: 480, height: 400 },
    { desktop: true, width: 480, height: 400 },
  ];
  for (const { desktop, width, height } of cases) {
    it(`${width}×${height} (${desktop ? "desktop" : "browser"} mode): the page stays put and every sidebar item can be reached`, async () => {
      const { page, context } = await openContext(shared.browser, { desktop, width, height });
      await storeHistory(page, History);
      await page.goto(shared.server.origin + "/");
      await expect.poll(() => page.getByTestId("message-count").textContent()).toBe("30");

      // The scroll to the end on start moves the list to its end and nothing else.
      const list = page.locator(".overflow-y-auto", { has: page.locator(".zorvin-message-user") });
      await expect
        .poll(() => list.evaluate((e) => e.scrollHeight - e.clientHeight - e.scrollTop), { timeout: 10_000 })
        .toBeLessThan(1);
      expect(await pageScroll(page)).toEqual(Still);
      const bar = (await page.getByPlaceholder(InputPlaceholder).locator("xpath=../..").boundingBox())!;
      expect(bar.y + bar.height).toBe(height);

      const sidebar = page.locator("aside");
      if (width < 768) {
        await page.getByRole("button", { name: "Toggle sidebar" }).click();
        await expect.poll(async () => (await sidebar.boundingBox())!.x).toBe(0);
      }
      // A wheel over the sidebar scrolls it to its end; the footer's last line shows.
      await page.mouse.move(100, height / 2);
      const footerLine = sidebar.locator("p").last();
      await expect
        .poll(
          async () => {
            await page.mouse.wheel(0, 200);
            const box = (await footerLine.boundingBox())!;
            return box.y + box.height <= height;
          },
          { timeout: 10_000 },
        )
        .toBe(true);
      expect(await pageScroll(page)).toEqual(Still);
      await screenshot(page, `short-${desktop ? "desktop" : "browser"}-${height}`);

      // Each item of the sidebar, brought into view, is wholly in the window.
      const items = sidebar.locator("h2, h3, p, button, a, kbd, [data-testid]");
      const count = await items.count();
      expect(count).toBeGreaterThan(8);
      for (let i = 0; i < count; i++) {
        const box = await items.nth(i).evaluate((e) => {
          e.scrollIntoView({ block: "nearest" });
          const r = e.getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, height: r.height };
        });
        if (box.height === 0) continue; // hidden from md up
        expect(box.top).toBeGreaterThanOrEqual(0);
        expect(box.bottom).toBeLessThanOrEqual(height);
      }
      expect(await pageScroll(page)).toEqual(Still);
      await context.close();
    });
  }
});

/** The buttons the page offers to assistive technology, named or not, as Chromium computes them. */
async function buttonNames(page: Page): Promise<{ named: string[]; nameless: string[] }> {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    const buttons = nodes.filter((node) => !node.ignored && node.role?.value === "button");
    const named: string[] = [];
    const nameless: string[] = [];
    for (const node of buttons) {
      const name = String(node.name?.value ?? "").trim();
      if (name) named.push(name);
      else {
        const { outerHTML } = await cdp.send("DOM.getOuterHTML", { backendNodeId: node.backendDOMNodeId });
        nameless.push(outerHTML.slice(0, 160));
      }
    }
    return { named, nameless };
  } finally {
    await cdp.detach();
  }
}

describe("every button has a name", () => {
  for (const desktop of [false, true]) {
    it(`at 320, 375, 639, 640 and 1280 px, with the drawer and the dialog open (${desktop ? "desktop" : "browser"} mode)`, async () => {
      const { page, context } = await openContext(shared.browser, { desktop, width: 320, height: 700 });
      await page.goto(shared.server.origin + "/");
      await page.getByPlaceholder(InputPlaceholder).fill("hello");
      for (const width of [320, 375, 639, 640, 1280]) {
        await page.setViewportSize({ width, height: 700 });
        const atRest = await buttonNames(page);
        expect(atRest.nameless, `${width} px`).toEqual([]);
        expect(atRest.named, `${width} px`).toEqual(expect.arrayContaining(["Settings", "Research", "Start recording", "Send"]));

        if (width < 768) {
          await page.getByRole("button", { name: "Toggle sidebar" }).click();
          const drawer = await buttonNames(page);
          expect(drawer.nameless, `${width} px, drawer`).toEqual([]);
          expect(drawer.named).toEqual(expect.arrayContaining(["Close sidebar", "Clear Chat", "AI Providers"]));
          await page.getByRole("button", { name: "Close sidebar" }).click();
        }

        await page.getByTitle("Settings").click();
        await page.getByPlaceholder("Groq API key").fill("gsk-1");
        const dialog = await buttonNames(page);
        expect(dialog.nameless, `${width} px, dialog`).toEqual([]);
        expect(dialog.named).toEqual(expect.arrayContaining(["Close", "Use", "Cancel", "Save"]));
        await page.getByRole("button", { name: "Cancel" }).click();
      }
      await context.close();
    });
  }
});

describe("the settings dialog at 320 px", () => {
  for (const desktop of [false, true]) {
    it(`does not scroll sideways, before or after "Use" (${desktop ? "desktop" : "browser"} mode)`, async () => {
      const { page, context } = await openContext(shared.browser, { desktop, width: 320, height: 640 });
      await page.goto(shared.server.origin + "/");
      await page.getByTitle("Settings").click();
      const dialog = page.getByRole("dialog");
      await dialog.getByPlaceholder("Groq API key").fill("gsk-a-key-long-enough-to-fill-its-field");
      const fit = () =>
        dialog.evaluate((panel) => {
          const box = panel.getBoundingClientRect();
          const heading = panel.querySelector("h2")!.getBoundingClientRect();
          return {
            sideways: panel.scrollWidth - panel.clientWidth,
            scrollLeft: panel.scrollLeft,
            headingInside: heading.left >= box.left && heading.right <= box.right,
            // Each card's choice button, wholly inside its card.
            buttonsInside: [...panel.querySelectorAll("[data-provider]")].map((card) => {
              const c = card.getBoundingClientRect();
              const b = card.querySelector("button")!.getBoundingClientRect();
              return b.left >= c.left && b.right <= c.right;
            }),
          };
        });
      const Fits = { sideways: 0, scrollLeft: 0, headingInside: true, buttonsInside: [true, true, true, true] };
      expect(await fit()).toEqual(Fits);

      await dialog.locator('[data-provider="groq"]').getByRole("button", { name: "Use" }).click();
      await expect.poll(() => dialog.getByRole("button", { name: "Active" }).count()).toBe(1);
      expect(await fit()).toEqual(Fits);
      expect(await pageScroll(page)).toEqual(Still);
      await screenshot(page, `dialog-${desktop ? "desktop" : "browser"}`);
      await context.close();
    });
  }
});
