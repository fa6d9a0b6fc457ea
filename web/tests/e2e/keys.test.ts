// Provider keys in the host's keyring when the keyring is slow to answer: the
// stub host's read_key answers only after a few seconds, as a keyring does at
// the first call of a session or behind an unlock prompt.
import { describe, expect, it } from "vitest";
import { openContext, useServerAndBrowser } from "./harness";

const shared = useServerAndBrowser();

const StoredRecord = {
  activeProvider: "groq",
  apiKeys: { groq: "keyring:v1:groq", cerebras: "keyring:v1:cerebras" },
};

describe("keys in a slow keyring", () => {
  it.each([
    ["after the read ended, the dialog open all along", false],
    ["while the keys are still being read", true],
  ])("a Save made %s keeps every stored key and sends no delete", async (_name, duringRead) => {
    const keyring = { secrets: { groq: "gsk-stored-1", cerebras: "csk-stored-2" }, readDelayMs: 5000 };
    const { page, context, hostCalls, secrets, pageErrors } = await openContext(shared.browser, { desktop: true, keyring });
    await page.addInitScript((record) => localStorage.setItem("zorvin:settings", record), JSON.stringify(StoredRecord));
    await page.goto(shared.server.origin + "/");
    await expect.poll(() => page.locator(".zorvin-subtitle").innerText()).toContain("DESKTOP");

    await page.getByTitle("Settings").click();
    const dialog = page.getByRole("dialog");
    const field = (name: string) => dialog.getByPlaceholder(`${name} API key`);
    expect(await field("Groq").inputValue()).toBe(""); // still being read
    const card = (id: string) => dialog.locator(`[data-provider="${id}"]`);
    await expect.poll(() => card("groq").getByRole("status").innerText()).toBe("Reading the saved key…");
    expect(await card("together").getByRole("status").count()).toBe(0); // nothing stored
    await field("Together AI").fill("tg-typed-3");
    if (duringRead) await dialog.getByRole("button", { name: "Save" }).click();
    if (duringRead) await page.getByTitle("Settings").click();
    // The fields fill when the read ends; the typed key stays.
    await expect.poll(() => field("Groq").inputValue()).toBe("gsk-stored-1");
    expect(await field("Cerebras").inputValue()).toBe("csk-stored-2");
    expect(await field("Together AI").inputValue()).toBe("tg-typed-3");
    expect(await dialog.getByRole("status").count()).toBe(0);
    expect(await dialog.locator('[data-provider="groq"]').getByRole("button").innerText()).toBe("Active");
    await dialog.getByRole("button", { name: "Save" }).click();
    await expect.poll(async () => (await secrets()).together).toBe("tg-typed-3");
    const record = JSON.parse((await page.evaluate(() => localStorage.getItem("zorvin:settings"))) ?? "null");
    expect(record).toEqual({
      activeProvider: "groq",
      apiKeys: { groq: "keyring:v1:groq", cerebras: "keyring:v1:cerebras", together: "keyring:v1:together" },
    });
    expect((await hostCalls()).filter((c) => c.cmd === "delete_key")).toEqual([]);
    expect(await secrets()).toEqual({ groq: "gsk-stored-1", cerebras: "csk-stored-2", together: "tg-typed-3" });
    expect(pageErrors).toEqual([]);
    await context.close();
  });

  it("the dialog says which stored keys could not be read, until a key is typed in their place", async () => {
    const keyring = { secrets: {}, readDelayMs: 200, readRefusal: "the keyring is locked and was not unlocked" };
    const { page, context, pageErrors } = await openContext(shared.browser, { desktop: true, keyring });
    await page.addInitScript((record) => localStorage.setItem("zorvin:settings", record), JSON.stringify(StoredRecord));
    await page.goto(shared.server.origin + "/");
    await expect.poll(() => page.locator(".zorvin-subtitle").innerText()).toContain("DESKTOP");
    await page.getByTitle("Settings").click();
    const dialog = page.getByRole("dialog");
    const status = (id: string) => dialog.locator(`[data-provider="${id}"]`).getByRole("status");
    const unreadable = "The saved key could not be read. It stays saved.";
    await expect.poll(() => status("groq").innerText()).toBe(unreadable);
    expect(await status("cerebras").innerText()).toBe(unreadable);
    expect(await status("together").count()).toBe(0);
    await dialog.getByPlaceholder("Groq API key").fill("gsk-new");
    expect(await status("groq").count()).toBe(0);
    expect(await status("cerebras").innerText()).toBe(unreadable);
    expect(pageErrors).toEqual([]);
    await context.close();
  });
});
