// Records shared by the conversation engine and the views.

import type { ChatMessage } from "../chat/messages";

export interface ProviderSettings {
  activeProvider: string | null;
  apiKeys: Record<string, string>;
}

export interface ChatPageState {
  messages: ChatMessage[];
  isLoading: boolean;
  sidebarOpen: boolean;
  settingsOpen: boolean;
  settings: ProviderSettings;
  desktop: boolean;
  conversationId: string;
}
