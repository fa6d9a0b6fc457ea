// The page inside the desktop host, here with a stub of the host's bridge
// object: replies come straight from the active provider, and local commands
// go to the host.
import { describe, expect, it } from "vitest";
import type { Page, Request } from "playwright-core";
import { ProviderCatalog } from "../../src/chat/providers";
import {
  fulfilSse,
  gate,
  InputPlaceholder,
  openContext,
  providerStream,
  screenshot,
  useServerAndBrowser,
} from "./harness";

const shared = useServerAndBrowser();

const GroqCompletions = `${ProviderCatalog.groq.baseUrl}/chat/completions`;
const GroqKey = "gsk-test-1234567890";

async function send(page: Page, text: string) {
  await page.getByPlaceholder(InputPlaceholder).fill(text);
  await page.getByPlaceholder(InputPlaceholder).press("Enter");
}

describe("desktop mode", () => {
  it("shows the desktop chrome: shortcuts, platform line, no installer links", async () => {
    const { page, context } = await openContext(shared.browser, { desktop: true });
    await page.goto(shared.server.origin + "/");
    await expect.poll(() => page.locator(".zorvin-subtitle").innerText()).toBe("DESKTOP • FREE APIS");
    expect(await page.locator("kbd").innerText()).toBe("Ctrl+Shift+A");
    expect(await page.getByText("Closing the window minimizes to tray").isVisible()).toBe(true);
    expect(await page.getByText("Desktop app (GTK + WebKitGTK)").isVisible()).toBe(true);
    expect(await page.getByText("Add a free API key in Settings to get started.").isVisible()).toBe(true);
    expect(await page.locator('a[href="/downloads/ZORVIN-Setup.exe"]').count()).toBe(0);
    await context.close();
  });

  it("without a key the first message opens the settings; a saved key streams the reply and survives a reload", async () => {
    // No keyring answers this stub host: the page seals the key itself.
    const noKeyring = "no Secret Service answers";
    const hostAnswers = { store_key: noKeyring, read_key: noKeyring, delete_key: noKeyring };
    const { page, context } = await openContext(shared.browser, { desktop: true, hostAnswers });
    const providerRequests: Request[] = [];
    const held = gate();
    await page.route(GroqCompletions, async (route) => {
      providerRequests.push(route.request());
      held.arrive();
      await held.wait();
      await fulfilSse(route, providerStream(["Hello ", "from **Groq**", "."]));
    });
    await page.goto(shared.server.origin + "/");
    await expect.poll(() => page.locator(".zorvin-subtitle").innerText()).toContain("DESKTOP");

    await send(page, "hello");
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.isVisible()).toBe(true);
    expect(await page.getByText("Start chatting").isVisible()).toBe(true); // the message was taken back
    expect(providerRequests).toHaveLength(0);
    for (const width of [375, 768, 1280]) {
      await page.setViewportSize({ width, height: 800 });
      await screenshot(page, "desktop-settings");
    }

    const groq = dialog.locator('[data-provider="groq"]');
    await groq.getByPlaceholder("Groq API key").fill(GroqKey);
    await groq.getByRole("button", { name: "Use" }).click();
    await dialog.getByRole("button", { name: "Save" }).click();
    expect(await dialog.count()).toBe(0);
    await expect.poll(() => page.locator(".zorvin-subtitle").innerText()).toBe("DESKTOP • FREE APIS • GROQ");

    await send(page, "hello");
    await held.arrived;
    await expect.poll(() => page.locator(".zorvin-message-ai .animate-bounce").count()).toBe(3);
    expect(await page.getByText("Thinking...").isVisible()).toBe(true);
    const request = providerRequests[0];
    expect(request.headers()["authorization"]).toBe(`Bearer ${GroqKey}`);
    const body = JSON.parse(request.postData() ?? "{}");
    expect(body.model).toBe(ProviderCatalog.groq.model);
    expect(body.messages.at(-1)).toEqual({ role: "user", content: "hello" });
    held.open();
    const ai = page.locator(".zorvin-message-ai");
    await expect.poll(() => ai.innerText()).toBe("Hello from Groq.");
    expect(await ai.locator("strong").innerText()).toBe("Groq");
    await expect.poll(() => page.getByText("Thinking...").count()).toBe(0);

    // The key is stored protected, never as typed.
    await expect.poll(() => page.evaluate(() => localStorage.getItem("zorvin:settings"))).toContain("enc:v1:");
    expect(await page.evaluate(() => localStorage.getItem("zorvin:settings"))).not.toContain(GroqKey);

    await page.reload();
    await expect.poll(() => ai.innerText()).toBe("Hello from Groq.");
    await expect.poll(() => page.locator(".zorvin-subtitle").innerText()).toBe("DESKTOP • FREE APIS • GROQ");
    await page.getByTitle("Settings").click();
    const reopened = page.getByRole("dialog").locator('[data-provider="groq"]');
    await expect.poll(() => reopened.getByPlaceholder("Groq API key").inputValue()).toBe(GroqKey);
    expect(await reopened.getByRole("button").innerText()).toBe("Active");
    await context.close();
  });

  it("a refused provider request ends as a notice", async () => {
    const { page, context } = await openContext(shared.browser, { desktop: true });
    await page.addInitScript(() =>
      localStorage.setItem("zorvin:settings", JSON.stringify({ activeProvider: "groq", apiKeys: { groq: "bad-key" } })),
    );
    await page.route(GroqCompletions, (route) =>
      route.fulfill({ status: 401, contentType: "application/json", body: '{"error":"invalid key"}' }),
    );
    await page.goto(shared.server.origin + "/");
    await expect.poll(() => page.locator(".zorvin-subtitle").innerText()).toContain("GROQ");
    await send(page, "hi");
    await expect.poll(() => page.locator(".zorvin-message-ai").innerText()).toBe('⚠️ Groq error 401: {"error":"invalid key"}');
    await context.close();
  });

  it("open youtube asks the host to open the site, through a separately loaded bridge wrapper", async () => {
    const { page, context, hostCalls } = await openContext(shared.browser, { desktop: true });
    const scripts: string[] = [];
    page.on("request", (request) => {
      if (request.resourceType() === "script") scripts.push(new URL(request.url()).pathname);
    });
    await page.goto(shared.server.origin + "/");
    await expect.poll(() => page.locator(".zorvin-subtitle").innerText()).toContain("DESKTOP");
    const before = scripts.length;
    await send(page, "open youtube");
    await expect.poll(() => page.locator(".zorvin-message-ai").innerText()).toBe("🌐 Opening youtube. Locked in, W.");
    expect(await hostCalls()).toEqual([{ cmd: "open_url", args: { url: "https://www.youtube.com" } }]);
    expect(scripts.length).toBe(before + 1); // the wrapper's own chunk, fetched on first use
    expect(context.pages()).toHaveLength(1); // no tab of its own
    await context.close();
  });

  it("a recorded message is uploaded, and its transcript is sent as a voice message", async () => {
    const { page, context, hostCalls, consoleLines } = await openContext(shared.browser, { desktop: true, microphone: true });
    const held = gate();
    let upload: Buffer | null = null;
    let uploadType = "";
    await page.route("**/api/transcribe", async (route) => {
      upload = route.request().postDataBuffer();
      uploadType = route.request().headers()["content-type"] ?? "";
      held.arrive();
      await held.wait();
      await route.fulfill({ contentType: "application/json", body: JSON.stringify({ text: "open notepad" }) });
    });
    await page.goto(shared.server.origin + "/");
    await expect.poll(() => page.locator(".zorvin-subtitle").innerText()).toContain("DESKTOP");

    await page.getByTitle("Start recording").click();
    const stop = page.getByTitle("Stop recording");
    await expect.poll(() => stop.count()).toBe(1);
    expect(await page.getByPlaceholder(InputPlaceholder).isDisabled()).toBe(true);
    await screenshot(page, "desktop-recording");
    await page.waitForTimeout(300); // let the fake microphone deliver some sound
    await stop.click();
    // Idle again at once, while the upload is still unanswered.
    expect(await page.getByTitle("Start recording").count()).toBe(1);
    await held.arrived;
    expect(await page.locator(".zorvin-message-user").count()).toBe(0);

    expect(uploadType).toMatch(/^multipart\/form-data; boundary=/);
    const form = upload!.toString("latin1");
    expect(form).toContain('Content-Disposition: form-data; name="file"; filename="audio.wav"');
    expect(form).toContain("Content-Type: audio/wav");
    expect(upload!.length).toBeGreaterThan(300);

    held.open();
    const user = page.locator(".zorvin-message-user");
    await expect.poll(() => user.locator("p").innerText()).toBe("open notepad");
    expect(await user.getByText("Voice input").isVisible()).toBe(true);
    await expect.poll(() => page.locator(".zorvin-message-ai").innerText()).toBe("🖥️ Notepad launched.");
    expect(await hostCalls()).toEqual([{ cmd: "open_app", args: { target: "notepad" } }]);
    expect(consoleLines.filter((line) => line.startsWith("error:"))).toEqual([]);
    await screenshot(page, "desktop-voice");
    await context.close();
  });
});
