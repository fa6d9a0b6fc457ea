// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { InputBar } from "./InputBar";
import { FakeMediaRecorder, installFakeMedia } from "../voice/fakeMedia.testutil";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function setup(isLoading = false) {
  const send = vi.fn(() => new Promise<void>(() => {})); // a turn that never ends
  const view = render(<InputBar onSendMessage={send} isLoading={isLoading} />);
  const field = screen.getByPlaceholderText("Type your message or use voice input...") as HTMLInputElement;
  const mic = () => screen.getByTitle(/recording$/) as HTMLButtonElement;
  const sendButton = screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
  return { send, view, field, mic, sendButton };
}

describe("InputBar", () => {
  it("idle: the send button follows the trimmed text", () => {
    const { field, mic, sendButton } = setup();
    expect([field.disabled, mic().disabled, sendButton.disabled]).toEqual([false, false, true]);
    expect(mic().title).toBe("Start recording");
    fireEvent.change(field, { target: { value: "   " } });
    expect(sendButton.disabled).toBe(true);
    fireEvent.change(field, { target: { value: " hi " } });
    expect(sendButton.disabled).toBe(false);
  });

  it("sends the text as typed, untrimmed, and empties the field at once", () => {
    const { send, field } = setup();
    fireEvent.change(field, { target: { value: "  # hello  " } });
    fireEvent.submit(field.form!);
    expect(send).toHaveBeenCalledExactlyOnceWith("  # hello  ", "text");
    expect(field.value).toBe("");
  });

  it("a submit of blanks only does nothing", () => {
    const { send, field } = setup();
    fireEvent.change(field, { target: { value: " \t " } });
    const event = new Event("submit", { bubbles: true, cancelable: true });
    field.form!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true); // the browser's own submission never runs
    expect(send).not.toHaveBeenCalled();
    expect(field.value).toBe(" \t ");
  });

  it("while a reply is under way everything is disabled", () => {
    const { send, field, mic, sendButton, view } = setup();
    fireEvent.change(field, { target: { value: "next" } });
    view.rerender(<InputBar onSendMessage={send} isLoading={true} />);
    expect([field.disabled, mic().disabled, sendButton.disabled]).toEqual([true, true, true]);
    fireEvent.submit(field.form!);
    expect(send).not.toHaveBeenCalled();
  });

  it("recording: the field locks, text already typed can still be sent, and stop returns to idle at once", async () => {
    installFakeMedia();
    const upload = vi.fn(() => new Promise(() => {}));
    vi.stubGlobal("fetch", upload);
    const { send, field, mic, sendButton } = setup();
    fireEvent.change(field, { target: { value: "typed first" } });
    await act(async () => fireEvent.click(mic()));
    expect(mic().title).toBe("Stop recording");
    expect(mic().className).toContain("bg-red-600");
    expect(field.disabled).toBe(true);
    expect(sendButton.disabled).toBe(false);

    fireEvent.click(sendButton);
    expect(send).toHaveBeenCalledExactlyOnceWith("typed first", "text");

    fireEvent.click(mic());
    expect(mic().title).toBe("Start recording");
    expect(field.disabled).toBe(false);
    expect(FakeMediaRecorder.instances[0].state).toBe("inactive");
    await vi.waitFor(() => expect(upload).toHaveBeenCalledOnce());
  });
});
