// Escape closes the panel in front: the settings dialog, else the open drawer;
// the focus goes back where it would after a click on their close buttons.
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { focused, openContext, useServerAndBrowser } from "./harness";

const shared = useServerAndBrowser();

/** Whether the drawer stands in view (it slides out when closed). */
const drawerOpen = (page: Page) => page.evaluate(() => document.querySelector("aside")!.getBoundingClientRect().left >= 0);

it("closes the dialog first, then the drawer, and nothing in the wide layout", async () => {
  const { page, context } = await openContext(shared.browser, { desktop: true, width: 375, height: 740 });
  await page.goto(shared.server.origin + "/");
  const dialog = page.getByRole("dialog");

  await page.getByRole("button", { name: "Toggle sidebar" }).click();
  await expect.poll(() => focused(page)).toBe("drawer: Close sidebar");
  await page.keyboard.press("Escape");
  await expect.poll(() => drawerOpen(page)).toBe(false);
  await expect.poll(() => focused(page)).toBe("page: Toggle sidebar");

  // Both open: the dialog goes, with the key typed into it, and the drawer stays.
  await page.keyboard.press("Enter");
  await expect.poll(() => focused(page)).toBe("drawer: Close sidebar");
  await page.getByRole("button", { name: "AI Providers" }).click();
  await expect.poll(() => focused(page)).toBe("dialog: Groq API key");
  await page.keyboard.type("gsk-typed");
  await page.keyboard.press("Escape");
  await expect.poll(() => dialog.count()).toBe(0);
  expect(await drawerOpen(page)).toBe(true);
  await expect.poll(() => focused(page)).toBe("drawer: AI Providers");
  await page.keyboard.press("Escape");
  await expect.poll(() => drawerOpen(page)).toBe(false);
  await expect.poll(() => focused(page)).toBe("page: Toggle sidebar");
  // The typed key was not saved: the dialog opens from the page's settings.
  await page.getByTitle("Settings").click();
  await expect.poll(() => focused(page)).toBe("dialog: Groq API key");
  expect(await page.getByPlaceholder("Groq API key").inputValue()).toBe("");
  await page.keyboard.press("Escape");
  await expect.poll(() => dialog.count()).toBe(0);

  // From md up the sidebar is a column: Escape leaves it, and the page, as they are.
  await page.setViewportSize({ width: 1280, height: 740 });
  await page.getByRole("button", { name: "Clear Chat" }).focus();
  await page.keyboard.press("Escape");
  expect(await focused(page)).toBe("drawer: Clear Chat");
  expect(await page.evaluate(() => document.querySelector("aside")!.getBoundingClientRect().width)).toBe(256);
  await context.close();
});
