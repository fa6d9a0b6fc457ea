// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { SettingsDialog } from "./SettingsDialog";
import type { ProviderSettings, StoredKeyState } from "../conversation/types";

afterEach(cleanup);

function setup(settings: ProviderSettings, storedKeys?: Partial<Record<string, StoredKeyState>>) {
  const onSave = vi.fn();
  const onClose = vi.fn();
  const props = { onSave, onClose, settings, storedKeys };
  const view = render(<SettingsDialog isOpen={true} {...props} />);
  const card = (id: string) => {
    const element = view.container.querySelector(`[data-provider="${id}"]`) as HTMLElement;
    return {
      element,
      field: within(element).getByPlaceholderText(/API key$/) as HTMLInputElement,
      choice: within(element).getByRole("button") as HTMLButtonElement,
      checked: () => within(element).queryByLabelText("Key set") !== null,
      status: () => within(element).queryByRole("status")?.textContent ?? null,
    };
  };
  const reopen = (next = props.settings) => {
    view.rerender(<SettingsDialog isOpen={false} {...props} settings={next} />);
    view.rerender(<SettingsDialog isOpen={true} {...props} settings={next} />);
  };
  /** The page's settings change while the dialog stays open (stored keys read meanwhile). */
  const follow = (next: ProviderSettings, keys = props.storedKeys) =>
    view.rerender(<SettingsDialog isOpen={true} {...props} settings={next} storedKeys={keys} />);
  const type = (id: string, value: string) => fireEvent.change(card(id).field, { target: { value } });
  const save = () => fireEvent.click(screen.getByRole("button", { name: "Save" }));
  return { onSave, onClose, view, card, reopen, follow, type, save };
}

describe("SettingsDialog", () => {
  it("renders nothing while closed", () => {
    const { container } = render(
      <SettingsDialog isOpen={false} onClose={() => {}} onSave={() => {}} settings={{ activeProvider: null, apiKeys: {} }} />,
    );
    expect(container.innerHTML).toBe("");
  });

  it("lists the providers in order with masked keys, check marks and the active card", () => {
    const { view, card } = setup({ activeProvider: "cerebras", apiKeys: { cerebras: "csk-1", groq: "" } });
    const names = [...view.container.querySelectorAll("[data-provider]")].map((e) => e.getAttribute("data-provider"));
    expect(names).toEqual(["groq", "cerebras", "together", "openrouter"]);
    const cerebras = card("cerebras");
    expect(cerebras.field.type).toBe("password");
    expect(cerebras.field.value).toBe("csk-1");
    expect(cerebras.checked()).toBe(true);
    expect(cerebras.choice.textContent).toBe("Active");
    expect(cerebras.element.className).toContain("border-slate-500");
    const groq = card("groq");
    expect(groq.field.placeholder).toBe("Groq API key");
    expect([groq.checked(), groq.choice.textContent, groq.choice.disabled]).toEqual([false, "Use", true]);
  });

  it("edits a copy: Cancel drops the edits, the next opening starts from the page's settings", () => {
    const settings = { activeProvider: null, apiKeys: { groq: "saved" } };
    const { card, onSave, onClose, reopen } = setup(settings);
    fireEvent.change(card("groq").field, { target: { value: "typed" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledOnce();
    expect(onSave).not.toHaveBeenCalled();
    expect(settings.apiKeys.groq).toBe("saved"); // the page's record is never touched
    reopen();
    expect(card("groq").field.value).toBe("saved");
  });

  it("Save hands back keys as typed; typing alone chooses no provider", () => {
    const { card, onSave, onClose } = setup({ activeProvider: null, apiKeys: {} });
    fireEvent.change(card("together").field, { target: { value: "  " } }); // blanks count as a key
    expect(card("together").checked()).toBe(true);
    expect(card("together").choice.disabled).toBe(false);
    fireEvent.change(card("openrouter").field, { target: { value: " sk-or " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(onSave).toHaveBeenCalledExactlyOnceWith({ activeProvider: null, apiKeys: { together: "  ", openrouter: " sk-or " } });
    expect(onClose).toHaveBeenCalledOnce();
    expect(onSave.mock.invocationCallOrder[0]).toBeLessThan(onClose.mock.invocationCallOrder[0]);
  });

  it("Use makes one provider active; clearing its key keeps it active but disables the button", () => {
    const { card, onSave } = setup({ activeProvider: "groq", apiKeys: { groq: "g", cerebras: "c" } });
    fireEvent.click(card("cerebras").choice);
    expect(card("cerebras").choice.textContent).toBe("Active");
    expect(card("groq").choice.textContent).toBe("Use");
    fireEvent.change(card("cerebras").field, { target: { value: "" } });
    const cerebras = card("cerebras");
    expect([cerebras.choice.textContent, cerebras.choice.disabled, cerebras.checked()]).toEqual(["Active", true, false]);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(onSave).toHaveBeenCalledWith({ activeProvider: "cerebras", apiKeys: { groq: "g", cerebras: "" } });
  });

  it("the close button closes without saving; key links open a new window", () => {
    const { onSave, onClose, card } = setup({ activeProvider: null, apiKeys: {} });
    const link = within(card("groq").element).getByRole("link");
    expect(link.textContent).toBe("Get key ");
    expect([link.getAttribute("target"), link.getAttribute("rel")]).toEqual(["_blank", "noopener noreferrer"]);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledOnce();
    expect(onSave).not.toHaveBeenCalled();
  });

  it("follows the page's settings in every field the user has not edited, and keeps the user's text in the rest", () => {
    const { card, follow, type, save, onSave } = setup({ activeProvider: null, apiKeys: {} });
    type("together", "tg-3");
    follow({ activeProvider: "groq", apiKeys: { groq: "gsk-1", cerebras: "csk-2", together: "tg-old" } });
    expect([card("groq").field.value, card("cerebras").field.value, card("together").field.value]).toEqual(["gsk-1", "csk-2", "tg-3"]);
    expect(card("groq").choice.textContent).toBe("Active");
    save();
    expect(onSave).toHaveBeenCalledWith({ activeProvider: "groq", apiKeys: { groq: "gsk-1", cerebras: "csk-2", together: "tg-3" } });
  });

  it("keeps a chosen provider when the settings change, and a stored key the field never showed", () => {
    const { card, follow, type, save, onSave } = setup({ activeProvider: null, apiKeys: { cerebras: "csk-2" } });
    fireEvent.click(card("cerebras").choice);
    type("groq", "typo");
    type("groq", ""); // emptied before the stored key arrived
    follow({ activeProvider: "groq", apiKeys: { groq: "gsk-1", cerebras: "csk-2" } });
    expect([card("groq").field.value, card("cerebras").choice.textContent]).toEqual(["gsk-1", "Active"]);
    save();
    expect(onSave).toHaveBeenLastCalledWith({ activeProvider: "cerebras", apiKeys: { groq: "gsk-1", cerebras: "csk-2" } });
    type("groq", ""); // now it showed the key: emptying it removes it
    save();
    expect(onSave).toHaveBeenLastCalledWith({ activeProvider: "cerebras", apiKeys: { groq: "", cerebras: "csk-2" } });
  });

  it("says of an empty field over a stored key that it is being read, or could not be read, until the field has a key", () => {
    const { card, follow, type } = setup(
      { activeProvider: "groq", apiKeys: {} },
      { groq: "reading", cerebras: "unreadable" },
    );
    expect(card("groq").status()).toBe("Reading the saved key…");
    expect(card("cerebras").status()).toBe("The saved key could not be read. It stays saved.");
    expect([card("together").status(), card("openrouter").status()]).toEqual([null, null]);
    expect(card("groq").field.placeholder).toBe("Groq API key"); // the field itself is as before
    type("cerebras", "csk-new");
    expect(card("cerebras").status()).toBeNull();
    follow({ activeProvider: "groq", apiKeys: { groq: "gsk-read" } }, { cerebras: "unreadable" });
    expect([card("groq").status(), card("groq").field.value]).toEqual([null, "gsk-read"]);
  });
});
