// The page in a plain browser: replies come from the deployment's relay,
// sites open in new tabs, and the installer is offered.
import { describe, expect, it } from "vitest";
import type { Request } from "playwright-core";
import {
  fulfilSse,
  gate,
  InputPlaceholder,
  openContext,
  relayStream,
  screenshot,
  storedMessage,
  storeHistory,
  useServerAndBrowser,
} from "./harness";

const shared = useServerAndBrowser();

const Reply = [
  "## Plan\n\n",
  "- **first** step\n",
  "- second step\n\n",
  "Run `npm test` or see [the docs](https://example.com/docs).\n\n",
  "```\nmake build\n```\n\n",
  "| a | b |\n|---|---|\n\n<b>raw</b> ~~old~~",
];

describe("browser mode", () => {
  it("a quick action streams a Markdown reply from the relay, with typing dots and the thinking row, and survives a reload", async () => {
    const { page, context } = await openContext(shared.browser);
    const held = gate();
    const relayRequests: Request[] = [];
    await page.route("**/api/chat", async (route) => {
      relayRequests.push(route.request());
      held.arrive();
      await held.wait();
      await fulfilSse(route, relayStream(Reply));
    });
    await page.goto(shared.server.origin + "/");
    await page.getByRole("button", { name: "Research" }).click();
    await held.arrived;

    // Waiting for the first piece: both indicators, the bar disabled.
    const user = page.locator(".zorvin-message-user");
    const ai = page.locator(".zorvin-message-ai");
    await expect.poll(() => user.innerText()).toBe("Research something for me");
    await expect.poll(() => ai.locator(".animate-bounce").count()).toBe(3);
    expect(await page.getByText("Thinking...").isVisible()).toBe(true);
    expect(await page.getByPlaceholder(InputPlaceholder).isDisabled()).toBe(true);
    expect(await page.getByTitle("Start recording").isDisabled()).toBe(true);
    expect(await page.getByTestId("message-count").innerText()).toBe("2");
    expect(await page.getByText("Start chatting").count()).toBe(0);
    await screenshot(page, "browser-waiting");

    const body = JSON.parse(relayRequests[0].postData() ?? "{}");
    expect(body.messages.map((m: { role: string; content: string }) => [m.role, m.content])).toEqual([
      ["user", "Research something for me"],
    ]);
    expect(body.conversationId).toMatch(/^conv-\d+$/);

    held.open();
    await expect.poll(() => page.getByText("Thinking...").count()).toBe(0);
    expect(await ai.locator("h2").innerText()).toBe("Plan");
    expect(await ai.locator("li").allInnerTexts()).toEqual(["first step", "second step"]);
    expect(await ai.locator("strong").innerText()).toBe("first");
    expect(await ai.locator("p > code").innerText()).toBe("npm test");
    expect(await ai.locator("pre > code").innerText()).toBe("make build\n");
    expect(await ai.locator("a").getAttribute("href")).toBe("https://example.com/docs");
    expect(await ai.locator("table, b, del").count()).toBe(0);
    expect(await ai.innerText()).toContain("<b>raw</b> ~~old~~");
    expect(await ai.locator(".animate-bounce").count()).toBe(0);
    expect(await page.getByPlaceholder(InputPlaceholder).isEnabled()).toBe(true);

    for (const width of [375, 768, 1280]) {
      await page.setViewportSize({ width, height: 800 });
      await screenshot(page, "browser-reply");
    }

    await page.reload();
    await expect.poll(() => ai.locator("h2").count()).toBe(1);
    expect(await user.innerText()).toBe("Research something for me");
    expect(await page.getByTestId("message-count").innerText()).toBe("2");
    await context.close();
  });

  it("a refused relay request ends as a notice after the user's message", async () => {
    const { page, context } = await openContext(shared.browser);
    await page.route("**/api/chat", (route) => route.fulfill({ status: 502, body: "bad gateway" }));
    await page.goto(shared.server.origin + "/");
    await page.getByPlaceholder(InputPlaceholder).fill("hello");
    await page.getByPlaceholder(InputPlaceholder).press("Enter");
    const ai = page.locator(".zorvin-message-ai");
    await expect.poll(() => ai.innerText()).toBe("⚠️ Server error 502");
    expect(await page.locator(".zorvin-message-user").innerText()).toBe("hello");
    await context.close();
  });

  it("open youtube opens a new tab and answers at once, without the relay", async () => {
    const { page, context } = await openContext(shared.browser);
    let relayCalls = 0;
    await page.route("**/api/chat", (route) => {
      relayCalls++;
      return route.abort();
    });
    await context.route("https://www.youtube.com/**", (route) =>
      route.fulfill({ contentType: "text/html", body: "<title>YouTube</title>" }),
    );
    await page.goto(shared.server.origin + "/");
    const tab = context.waitForEvent("page");
    await page.getByPlaceholder(InputPlaceholder).fill("open youtube");
    await page.getByRole("button", { name: "Send" }).click();
    expect((await tab).url()).toMatch(/^https:\/\/www\.youtube\.com\/?$/);
    await expect.poll(() => page.locator(".zorvin-message-ai").innerText()).toBe("🌐 Opening youtube. Locked in, W.");
    expect(relayCalls).toBe(0);
    await context.close();
  });

  it("open notepad points to the installer; Clear Chat empties the list and the store", async () => {
    const { page, context } = await openContext(shared.browser);
    await page.goto(shared.server.origin + "/");
    await page.getByPlaceholder(InputPlaceholder).fill("open notepad");
    await page.getByPlaceholder(InputPlaceholder).press("Enter");
    const link = page.locator(".zorvin-message-ai a");
    await expect.poll(() => link.innerText()).toBe("Download ZORVIN for desktop");
    expect(await link.getAttribute("href")).toBe("/downloads/ZORVIN-Setup.exe");
    expect(await page.locator(".zorvin-message-ai strong").innerText()).toBe("desktop app");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("zorvin:history"))).not.toBeNull();

    await page.getByRole("button", { name: "Clear Chat" }).click();
    await expect.poll(() => page.getByText("Start chatting").isVisible()).toBe(true);
    expect(await page.locator(".zorvin-message-user, .zorvin-message-ai").count()).toBe(0);
    expect(await page.getByTestId("message-count").innerText()).toBe("0");
    expect(await page.evaluate(() => localStorage.getItem("zorvin:history"))).toBeNull();
    await context.close();
  });

  it("below 48rem the sidebar is a drawer that ☰ opens and the backdrop closes", async () => {
    const { page, context } = await openContext(shared.browser, { width: 375, height: 740 });
    await page.goto(shared.server.origin + "/");
    const sidebar = page.locator("aside");
    const left = async () => (await sidebar.boundingBox())!.x;
    expect(await left()).toBeLessThan(-200);
    expect(await page.locator("header").getByText("Get Desktop App").isVisible()).toBe(false);

    await page.getByRole("button", { name: "Toggle sidebar" }).click();
    await expect.poll(left).toBe(0);
    expect(await sidebar.getByText("Get Desktop App").isVisible()).toBe(true);
    await screenshot(page, "browser-drawer");

    // With the drawer open, the settings dialog opens above it and leaves it open.
    await page.getByRole("button", { name: "AI Providers" }).click();
    expect(await page.getByRole("dialog").isVisible()).toBe(true);
    await page.getByRole("button", { name: "Cancel" }).click();
    expect(await left()).toBe(0);

    // Widening shows the column without the drawer's controls; narrowing again shows it still open.
    await page.setViewportSize({ width: 1024, height: 740 });
    expect(await page.getByRole("button", { name: "Toggle sidebar" }).isVisible()).toBe(false);
    expect(await page.getByRole("button", { name: "Close sidebar" }).isVisible()).toBe(false);
    await page.setViewportSize({ width: 375, height: 740 });
    expect(await left()).toBe(0);

    await page.mouse.click(350, 400); // the backdrop, right of the panel
    await expect.poll(left).toBeLessThan(-200);
    await context.close();
  });

  it("a long code line or word stays inside its bubble in a narrow window", async () => {
    const { page, context } = await openContext(shared.browser, { width: 375 });
    const long = "x".repeat(200);
    await storeHistory(page, [storedMessage("assistant", `${long}\n\n\`\`\`\n${long}\n\`\`\``)]);
    await page.goto(shared.server.origin + "/");
    const block = page.locator("pre > code");
    await expect.poll(() => block.count()).toBe(1);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBe(375);
    const scrolls = await block.evaluate((code) => code.scrollWidth > code.clientWidth);
    expect(scrolls).toBe(true);
    expect(await page.getByTitle("Settings").isVisible()).toBe(true);
    await context.close();
  });

  it("a long run without blanks wraps inside its bubble, in a paragraph, a list and a code span", async () => {
    const { page, context } = await openContext(shared.browser, { width: 375 });
    const run = "0".repeat(20_000);
    await storeHistory(page, [storedMessage("assistant", `Digest: ${run} (end)\n\n- **${run}**\n\n\`${run}\``)]);
    await page.goto(shared.server.origin + "/");
    const bubble = page.locator(".zorvin-message-ai");
    await expect.poll(() => bubble.locator("p, li, code").count()).toBe(4);
    const fit = await bubble.evaluate((b) => ({
      page: document.documentElement.scrollWidth,
      bubble: b.scrollWidth - b.clientWidth,
      texts: [...b.querySelectorAll("p, li, code")].map((e) => e.scrollWidth <= e.clientWidth),
      right: b.getBoundingClientRect().right,
    }));
    expect(fit).toEqual({ page: 375, bubble: 0, texts: [true, true, true, true], right: fit.right });
    expect(fit.right).toBeLessThanOrEqual(375 - 16);
    // The text is all there, as it was written.
    expect(await bubble.locator("p").first().innerText()).toBe(`Digest: ${run} (end)`);
    expect(await bubble.locator("strong").innerText()).toBe(run);
    await context.close();
  });

  it("the settings dialog holds the keyboard until it closes, then gives it back to its opener", async () => {
    const { page, context } = await openContext(shared.browser);
    await page.goto(shared.server.origin + "/");
    const focused = () =>
      page.evaluate(() => {
        const e = document.activeElement as HTMLElement;
        return {
          inDialog: !!e.closest('[role="dialog"]'),
          name: e.getAttribute("placeholder") ?? e.getAttribute("aria-label") ?? e.getAttribute("title") ?? e.innerText.trim(),
        };
      });
    const dialog = page.getByRole("dialog");

    // Opened from the keyboard: the first key field has the focus.
    await page.getByTitle("Settings").focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog.isVisible()).toBe(true);
    expect(await focused()).toEqual({ inDialog: true, name: "Groq API key" });
    // A key makes its "Use" button a stop of its own.
    await page.keyboard.type("gsk-1");

    // Tab goes round the dialog's stops only, from Save back to the close button.
    const forward: string[] = [];
    for (let i = 0; i < 24; i++) {
      await page.keyboard.press("Tab");
      const now = await focused();
      expect(now.inDialog, now.name).toBe(true);
      forward.push(now.name);
    }
    const Round = ["Use", "Get key", "Cerebras API key", "Get key", "Together AI API key", "Get key", "OpenRouter API key", "Cancel", "Save", "Close", "Get key", "Groq API key"];
    expect(forward.slice(0, 12)).toEqual(Round);
    expect(forward.slice(12)).toEqual(Round);
    // Shift+Tab goes the other way round.
    const backward: string[] = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Shift+Tab");
      backward.push((await focused()).name);
    }
    expect(backward).toEqual(["Get key", "Close", "Save"]);

    // A click on the overlay does not close it (Escape does: escape.test.ts); focus stays inside.
    await page.mouse.click(10, 10);
    expect(await dialog.isVisible()).toBe(true);
    await page.keyboard.press("Tab");
    expect((await focused()).inDialog).toBe(true);

    await dialog.getByRole("button", { name: "Cancel" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await focused()).toEqual({ inDialog: false, name: "Settings" });
    await context.close();
  });

  it("a closed drawer's buttons are not Tab stops; an open drawer's are", async () => {
    const { page, context } = await openContext(shared.browser, { width: 375, height: 740 });
    await page.goto(shared.server.origin + "/");
    const focusedInSidebar = () => page.evaluate(() => !!document.activeElement?.closest("aside"));
    const walk = async (key: string, steps: number) => {
      const inSidebar: boolean[] = [];
      for (let i = 0; i < steps; i++) {
        await page.keyboard.press(key);
        inSidebar.push(await focusedInSidebar());
      }
      return inSidebar;
    };
    const toggle = page.getByRole("button", { name: "Toggle sidebar" });
    // From the top: header, quick actions, hint link, field and microphone; none in the drawer.
    expect(await walk("Tab", 12)).not.toContain(true);

    // Open, it holds the keyboard: even from the header, Shift+Tab goes into it.
    await toggle.click();
    await expect.poll(async () => (await page.locator("aside").boundingBox())!.x).toBe(0);
    await toggle.focus();
    expect(await walk("Shift+Tab", 4)).toEqual([true, true, true, true]);

    // Closed again, once it has slid out, it is out of the order again.
    await page.getByRole("button", { name: "Close sidebar" }).click();
    await expect.poll(() => page.locator("aside").evaluate((e) => getComputedStyle(e).visibility)).toBe("hidden");
    await toggle.focus();
    expect(await walk("Shift+Tab", 4)).not.toContain(true);
    await context.close();
  });

  it("a refused microphone shows the alert once and leaves the button idle", async () => {
    const { page, context, consoleLines } = await openContext(shared.browser, { microphone: false });
    const alerts: string[] = [];
    page.on("dialog", (dialog) => {
      alerts.push(`${dialog.type()}: ${dialog.message()}`);
      void dialog.accept();
    });
    await page.goto(shared.server.origin + "/");
    await page.getByTitle("Start recording").click();
    await expect.poll(() => alerts).toEqual(["alert: Unable to access microphone. Please check permissions."]);
    expect(consoleLines.some((line) => line.startsWith("error: Microphone error:"))).toBe(true);
    expect(await page.getByTitle("Start recording").isEnabled()).toBe(true);
    expect(await page.getByPlaceholder(InputPlaceholder).isEnabled()).toBe(true);
    await context.close();
  });
});
