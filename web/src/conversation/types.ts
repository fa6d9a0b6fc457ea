// Records shared by the conversation engine and the views.

import type { ChatMessage } from "../chat/messages";

export interface ProviderSettings {
  activeProvider: string | null;
  apiKeys: Record<string, string>;
}

/** A stored key the page does not hold in clear text yet: being read, or its last read failed. */
export type StoredKeyState = "reading" | "unreadable";

export interface ChatPageState {
  messages: ChatMessage[];
  isLoading: boolean;
  sidebarOpen: boolean;
  settingsOpen: boolean;
  settings: ProviderSettings;
  desktop: boolean;
  conversationId: string;
  /** The providers whose stored key is not known yet, and why (for the settings dialog). */
  storedKeys: Partial<Record<string, StoredKeyState>>;
}
