// The chat page's state and operations for the views.

import { useEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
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

  useEffect(() => {
    scrollAnchor.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [state.messages, state.isLoading]);

  return {
    state,
    messages,
    sendMessage: conversation.sendMessage,
    clearChat: conversation.clearChat,
    saveSettings: (settings) => void conversation.saveSettings(settings),
    setSidebarOpen: conversation.setSidebarOpen,
    setSettingsOpen: conversation.setSettingsOpen,
    scrollAnchor,
  };
}
