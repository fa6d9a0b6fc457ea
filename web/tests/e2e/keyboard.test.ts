// The drawer from the keyboard, in both modes: an open drawer holds the focus
// as the settings dialog does, and gives it back to ☰ when it closes.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { focused, openContext, screenshot, useServerAndBrowser } from "./harness";

const shared = useServerAndBrowser();

async function walk(page: Page, key: string, steps: number) {
  const seen: string[] = [];
  for (let i = 0; i < steps; i++) {
    await page.keyboard.press(key);
    seen.push(await focused(page));
  }
  return seen;
}

describe("the drawer at 375 px", () => {
  for (const desktop of [false, true]) {
    const mode = desktop ? "desktop" : "browser";
    // The drawer's stops in order; the download link shows in browser mode only.
    const Stops = ["Close sidebar", "Clear Chat", "AI Providers", ...(desktop ? [] : ["Get Desktop App"])].map(
      (name) => `drawer: ${name}`,
    );

    it(`takes the focus when ☰ opens it and gives it back to ☰ when it closes (${mode} mode)`, async () => {
      const { page, context } = await openContext(shared.browser, { desktop, width: 375, height: 740 });
      await page.goto(shared.server.origin + "/");
      const toggle = page.getByRole("button", { name: "Toggle sidebar" });

      // Opened by a click: its close button has the focus, and Tab goes round the drawer only.
      await toggle.click();
      await expect.poll(() => focused(page)).toBe("drawer: Close sidebar");
      await screenshot(page, `drawer-focus-${mode}`);
      expect(await walk(page, "Tab", Stops.length * 2)).toEqual([...Stops.slice(1), ...Stops, Stops[0]]);
      expect(await walk(page, "Shift+Tab", 2)).toEqual([Stops.at(-1), Stops.at(-2)]);

      // Closed by the backdrop: the focus is on ☰, not on the body.
      await page.mouse.click(360, 400);
      await expect.poll(() => focused(page)).toBe("page: Toggle sidebar");

      // Opened and closed from the keyboard alone.
      await page.keyboard.press("Enter");
      await expect.poll(() => focused(page)).toBe("drawer: Close sidebar");
      await page.keyboard.press("Enter");
      await expect.poll(() => focused(page)).toBe("page: Toggle sidebar");
      await context.close();
    });
  }

  it("leaves the keyboard to the settings dialog opened over it, and takes it back after", async () => {
    const { page, context } = await openContext(shared.browser, { desktop: true, width: 375, height: 740 });
    await page.goto(shared.server.origin + "/");
    await page.getByRole("button", { name: "Toggle sidebar" }).click();
    await expect.poll(() => focused(page)).toBe("drawer: Close sidebar");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await expect.poll(() => focused(page)).toBe("dialog: Groq API key");

    // The dialog's round, not the drawer's: nothing outside the dialog is reached.
    const round = await walk(page, "Tab", 11);
    expect(round.every((stop) => stop.startsWith("dialog: "))).toBe(true);
    expect(round.at(-1)).toBe("dialog: Groq API key");

    await page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => focused(page)).toBe("drawer: AI Providers");
    expect(await walk(page, "Tab", 3)).toEqual(["drawer: Close sidebar", "drawer: Clear Chat", "drawer: AI Providers"]);
    await context.close();
  });

  it("holds the focus only while it is a drawer: not in the wide column, again when narrowed", async () => {
    const { page, context } = await openContext(shared.browser, { width: 375, height: 740 });
    await page.goto(shared.server.origin + "/");
    const narrow = () => page.setViewportSize({ width: 375, height: 740 });
    const wide = () => page.setViewportSize({ width: 1280, height: 740 });
    await page.getByRole("button", { name: "Toggle sidebar" }).click();
    await expect.poll(() => focused(page)).toBe("drawer: Close sidebar");

    await wide();
    await page.getByRole("button", { name: "AI Providers" }).focus();
    expect(await walk(page, "Tab", 2)).toEqual(["drawer: Get Desktop App", "page: Get Desktop App"]);

    // Narrowed again, the drawer shows open again and takes the focus again.
    await narrow();
    await expect.poll(() => focused(page)).toBe("drawer: Close sidebar");

    // A drawer that becomes one under an open dialog leaves the keyboard to
    // the dialog, and has it once the dialog closes.
    await wide();
    await page.getByTitle("Settings").click();
    await expect.poll(() => focused(page)).toBe("dialog: Groq API key");
    await narrow();
    expect(await walk(page, "Tab", 2)).toEqual(["dialog: Get key", "dialog: Cerebras API key"]);
    await page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => focused(page)).toBe("drawer: Close sidebar");
    await context.close();
  });
});
