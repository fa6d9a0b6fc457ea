// Records shared by the conversation engine and the views.

export type MessageRole = "user" | "assistant";
export type MessageSource = "text" | "voice";

export interface ChatMessage {
  id: string;
  content: string;
  role: MessageRole;
  /** A Date in memory; ISO 8601 text after a reload. */
  timestamp: Date | string;
  metadata?: { source: MessageSource };
}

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
