// The built export: the pre-rendered first paint and its hydration, the
// not-found document, the Windows download, and the style sheet's values.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openContext, useServerAndBrowser } from "./harness";

const shared = useServerAndBrowser();

describe("first paint", () => {
  it("is in the document itself: browser mode, empty conversation, no provider", async () => {
    const context = await shared.browser.newContext({ javaScriptEnabled: false });
    const page = await context.newPage();
    await page.goto(shared.server.origin + "/");
    await expect.poll(() => page.title()).toBe("ZORVIN • Core OS");
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]')?.getAttribute("content"),
      description: document.querySelector('meta[name="description"]')?.getAttribute("content"),
      icon: [...document.querySelectorAll('link[rel="icon"]')].map((l) =>
        ["href", "sizes", "type"].map((a) => l.getAttribute(a)).join(" "),
      ),
      preload: [...document.querySelectorAll('link[rel="preload"]')].map((l) =>
        ["as", "type", "href"].map((a) => l.getAttribute(a)).join(" "),
      ),
      stylesheets: document.querySelectorAll('link[rel="stylesheet"]').length,
      body: document.body.className,
    }));
    expect(head).toMatchObject({
      lang: "en",
      charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1",
      description: "Advanced AI Operating System",
      icon: ["/favicon.ico 256x256 image/x-icon"],
      stylesheets: 1,
      body: "font-geist bg-slate-950 text-slate-50 min-h-screen",
    });
    expect(head.preload).toHaveLength(1);
    expect(head.preload[0]).toMatch(/^font font\/woff2 \/assets\/geist-latin-wght-normal-[\w-]+\.woff2$/);
    const font = await page.request.get(shared.server.origin + head.preload[0].split(" ")[2]);
    expect(font.ok()).toBe(true);

    const text = await page.locator("#root").innerText();
    for (const shown of ["Start chatting", "WEB • FREE APIS", "Powered by Groq, Cerebras, and other free APIs.", "Research", "React on static hosting"]) {
      expect(text).toContain(shown);
    }
    expect(await page.getByTestId("message-count").innerText()).toBe("0");
    expect(await page.locator('a[href="/downloads/ZORVIN-Setup.exe"]').count()).toBe(3);
    await context.close();
  });

  it("hydrates without a change and without a warning", async () => {
    const served = await (await fetch(shared.server.origin + "/")).text();
    const { page, consoleLines, pageErrors } = await openContext(shared.browser);
    await page.goto(shared.server.origin + "/");
    await page.waitForFunction(() => Object.keys(document.getElementById("root")!).some((k) => k.startsWith("__react")));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100))));
    // Both serialised by the browser, so only real differences count.
    const [before, after] = await page.evaluate((html) => {
      const served = new DOMParser().parseFromString(html, "text/html");
      return [served.getElementById("root")!.innerHTML, document.getElementById("root")!.innerHTML];
    }, served);
    expect(before).toContain("Start chatting");
    expect(after).toBe(before);
    expect(consoleLines).toEqual([]);
    expect(pageErrors).toEqual([]);
    await page.context().close();
  });

  it("shows the empty state where the running page keeps it, even after a scroll to the list's end", async () => {
    for (const viewport of [
      { width: 1280, height: 800 },
      { width: 375, height: 640 },
    ]) {
      const where = (page: Page) =>
        page.evaluate(() => {
          const heading = [...document.querySelectorAll("h2")].find((h) => h.textContent === "Start chatting")!;
          const list = heading.closest(".overflow-y-auto")!;
          // The end of the list, at once, as the page's smooth scroll would end.
          list.scrollTop = list.scrollHeight;
          const box = heading.getBoundingClientRect();
          return { top: box.top, left: box.left, listScroll: list.scrollTop };
        });
      const still = await shared.browser.newContext({ javaScriptEnabled: false, viewport });
      const stillPage = await still.newPage();
      await stillPage.goto(shared.server.origin + "/");
      const firstPaint = await where(stillPage);
      await still.close();

      const { page, context } = await openContext(shared.browser, viewport);
      await page.goto(shared.server.origin + "/");
      await page.waitForFunction(() => Object.keys(document.getElementById("root")!).some((k) => k.startsWith("__react")));
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100))));
      expect(await where(page)).toEqual(firstPaint);
      expect(firstPaint.listScroll).toBe(0);
      await context.close();
    }
  });
});

describe("static files", () => {
  it("serves the not-found document without scripts", async () => {
    const html = await (await fetch(shared.server.origin + "/404.html")).text();
    expect(html).toContain("This page could not be found.");
    expect(html).toContain('<link rel="stylesheet"');
    expect(html).not.toMatch(/<script|modulepreload/);
  });

  it("offers a genuine Windows GUI program that says what it is", async () => {
    const response = await fetch(shared.server.origin + "/downloads/ZORVIN-Setup.exe");
    const exe = Buffer.from(await response.arrayBuffer());
    expect(exe.subarray(0, 2).toString("latin1")).toBe("MZ");
    const pe = exe.readUInt32LE(0x3c);
    expect(exe.subarray(pe, pe + 4).toString("latin1")).toBe("PE\0\0");
    expect(exe.readUInt16LE(pe + 4)).toBe(0x8664); // x86-64
    expect(exe.readUInt16LE(pe + 24)).toBe(0x20b); // PE32+
    expect(exe.readUInt16LE(pe + 24 + 68)).toBe(2); // the Windows GUI subsystem
    const text = exe.toString("utf16le");
    expect(text).toContain("ZORVIN desktop app download placeholder for Windows");
    expect(text).toContain("runs on Linux");
  });
});

describe("style sheet", () => {
  it("gives the theme's values to the classes the views use", async () => {
    const { page } = await openContext(shared.browser);
    await page.goto(shared.server.origin + "/");
    const styles = await page.evaluate(async () => {
      await document.fonts.ready;
      const probe = (html: string) => {
        const holder = document.createElement("div");
        holder.innerHTML = html;
        document.body.append(holder);
        return getComputedStyle(holder.firstElementChild!);
      };
      const quickAction = [...document.querySelectorAll("button")].find((b) => b.textContent === "Research")!;
      const dots = ["", " delay-100", " delay-200"].map((d) => probe(`<span class="animate-bounce${d}"></span>`));
      // Hover colours only where the pointer can hover: no bare :hover rule.
      const bareHover: string[] = [];
      const walk = (rules: CSSRuleList, inHoverMedia: boolean) => {
        for (const rule of rules) {
          if (rule instanceof CSSMediaRule) walk(rule.cssRules, inHoverMedia || rule.conditionText.includes("hover: hover"));
          else if (rule instanceof CSSGroupingRule) walk(rule.cssRules, inHoverMedia);
          else if (rule instanceof CSSStyleRule && rule.selectorText.includes(":hover") && !inHoverMedia) bareHover.push(rule.selectorText);
        }
      };
      for (const sheet of document.styleSheets) walk(sheet.cssRules, false);
      return {
        body: getComputedStyle(document.body).fontFamily,
        geistLoaded: document.fonts.check("16px Geist"),
        code: probe("<code>x</code>").fontFamily,
        roundedLg: probe('<div class="rounded-lg"></div>').borderTopLeftRadius,
        rounded: probe('<div class="rounded"></div>').borderTopLeftRadius,
        userBubble: probe('<div class="zorvin-message-user"></div>').borderTopLeftRadius,
        quickAction: [getComputedStyle(quickAction).fontSize, getComputedStyle(quickAction).paddingTop],
        title: [probe('<h1 class="zorvin-title"></h1>').fontSize, probe('<h1 class="zorvin-title"></h1>').letterSpacing],
        subtitle: probe('<p class="zorvin-subtitle"></p>').textTransform,
        bounce: [dots[0].animationName, dots[0].animationDuration, dots[0].animationIterationCount],
        delays: dots.map((d) => [d.animationDelay, d.transitionDelay]),
        blur: probe('<div class="backdrop-blur"></div>').backdropFilter,
        bareHover,
      };
    });
    expect(styles).toEqual({
      body: 'Geist, "Geist Fallback"',
      geistLoaded: true,
      code: 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", "Courier New", monospace',
      roundedLg: "10px",
      rounded: "4px",
      userBubble: "10px",
      quickAction: ["14px", "8px"], // the utility wins over the component class
      title: ["30px", "-0.75px"],
      subtitle: "uppercase",
      bounce: ["bounce", "1s", "infinite"],
      delays: [
        ["0s", "0s"],
        ["0.1s", "0.1s"],
        ["0.2s", "0.2s"],
      ],
      blur: "blur(8px)",
      bareHover: [],
    });
    await page.context().close();
  });
});
