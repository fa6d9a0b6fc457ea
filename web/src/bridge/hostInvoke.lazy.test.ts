import { afterEach, expect, it, vi } from "vitest";
import { handleLocalCommand } from "../commands/localCommand";

// Counts how often the separately loaded host-call module is evaluated.
const loads = vi.hoisted(() => ({ count: 0 }));
vi.mock("./hostInvoke", async (importOriginal) => {
  loads.count++;
  return importOriginal();
});

afterEach(() => void vi.unstubAllGlobals());

it("loads the host call only for the first desktop command, never in browser mode", async () => {
  vi.stubGlobal("window", { open: () => null });
  for (const text of ["open github", "open notepad", "open cheap flights"]) await handleLocalCommand(text);
  expect(loads.count).toBe(0);

  const invoke = vi.fn(async () => null);
  vi.stubGlobal("__ZORVIN_HOST__", { invoke });
  await handleLocalCommand("open github");
  await handleLocalCommand("open notepad");
  expect(loads.count).toBe(1);
  expect(invoke).toHaveBeenCalledTimes(2);
});
