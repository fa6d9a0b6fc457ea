// @vitest-environment jsdom
import { act, renderHook, waitFor } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { HistoryStorageKey } from "./storage";
import { useChatPage } from "./useChatPage";

it("renders the initial state first, then the stored conversation, and scrolls on changes", async () => {
  localStorage.setItem(
    HistoryStorageKey,
    JSON.stringify([
      { id: "msg-1", content: "hi", role: "user", timestamp: "2025-01-01T00:00:00.000Z", metadata: { source: "text" } },
      { id: "msg-2-launch", content: "done", role: "assistant", timestamp: "2025-01-01T00:00:01.000Z" },
    ]),
  );
  const renders: number[] = [];
  const { result } = renderHook(() => {
    const page = useChatPage();
    renders.push(page.state.messages.length);
    return page;
  });
  expect(renders[0]).toBe(0);
  await waitFor(() => expect(result.current.state.messages).toHaveLength(2));
  expect(result.current.state.desktop).toBe(false);

  // The scroll comes in a task after the change.
  const nextTask = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  await nextTask();
  const scrollIntoView = vi.fn();
  result.current.scrollAnchor.current = { scrollIntoView } as unknown as HTMLDivElement;
  act(() => result.current.setSidebarOpen(true));
  await nextTask();
  expect(scrollIntoView).not.toHaveBeenCalled(); // neither the list nor isLoading changed
  act(() => result.current.clearChat());
  expect(scrollIntoView).not.toHaveBeenCalled();
  await nextTask();
  expect(scrollIntoView.mock.calls).toEqual([[{ behavior: "smooth" }]]);
  expect(localStorage.getItem(HistoryStorageKey)).toBeNull();
});
