// The chat page's state and operations for the views.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { createConversation, type Conversation } from "./conversation";
import { createMessageStore, type MessageStore } from "./messageStore";
import type { MessageSource } from "../chat/messages";
import type { ChatPageState, ProviderSettings } from "./types";

export interface ChatPage {
  state: ChatPageState;
  /** The same list, read record by record (a streamed frame changes one). */
  messages: MessageStore;
  sendMessage(text: string, source?: MessageSource): Promise<void>;
  clearChat(): void;
  saveSettings(settings: ProviderSettings): void;
  setSidebarOpen(open: boolean): void;
  setSettingsOpen(open: boolean): void;
  /** The empty element at the end of the message list. */
  scrollAnchor: RefObject<HTMLDivElement | null>;
}

export function useChatPage(): ChatPage {
  const [conversation] = useState<Conversation>(() => createConversation());
  const [messages] = useState(() =>
    createMessageStore({ messages: () => conversation.getState().messages, subscribe: conversation.subscribe }),
  );
  // The first render (and the pre-rendered page) is the initial state; the
  // stored state is loaded after it.
  const state = useSyncExternalStore(conversation.subscribe, conversation.getState, conversation.getState);
  const scrollAnchor = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    void conversation.loadStoredState();
    // Streamed text waiting for a frame is stored before the page goes away.
    const flush = () => conversation.flush();
    window.addEventListener("pagehide", flush);
    return () => window.removeEventListener("pagehide", flush);
  }, [conversation]);

  // The list is scrolled to its end in a task after the frame of the change:
  // the list has been laid out by then, so the scroll costs no frame a layout
  // of its own, and a smooth scroll taken up a frame later looks the same.
  // Changes that come before it are met by the same scroll.
  const scrollDue = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (scrollDue.current !== null) return;
    scrollDue.current = setTimeout(() => {
      scrollDue.current = null;
      scrollAnchor.current?.scrollIntoView?.({ behavior: "smooth" });
    }, 0);
  }, [state.messages, state.isLoading]);
  useEffect(
    () => () => {
      if (scrollDue.current !== null) clearTimeout(scrollDue.current);
    },
    [],
  );

  // The operations stay the same from render to render, so views that take
  // them render again only when what they show changes.
  const operations = useMemo(
    () => ({
      sendMessage: conversation.sendMessage,
      clearChat: conversation.clearChat,
      saveSettings: (settings: ProviderSettings) => void conversation.saveSettings(settings),
      setSidebarOpen: conversation.setSidebarOpen,
      setSettingsOpen: conversation.setSettingsOpen,
    }),
    [conversation],
  );
  return { state, messages, ...operations, scrollAnchor };
}
