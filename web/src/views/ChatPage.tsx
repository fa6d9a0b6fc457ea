import { useCallback, useRef } from "react";
import { useChatPage } from "../conversation/useChatPage";
import { HeaderBar } from "./HeaderBar";
import { InputBar } from "./InputBar";
import { MessageList } from "./MessageList";
import { SettingsDialog } from "./SettingsDialog";
import { Sidebar } from "./Sidebar";

export function ChatPage() {
  const { state, messages, sendMessage, clearChat, saveSettings, setSidebarOpen, setSettingsOpen, scrollAnchor } = useChatPage();
  const sidebarToggle = useRef<HTMLButtonElement>(null);
  // Stable, so that a streamed frame (a new message list) renders none of the views around the list.
  const closeSidebar = useCallback(() => setSidebarOpen(false), [setSidebarOpen]);
  const openSettings = useCallback(() => setSettingsOpen(true), [setSettingsOpen]);
  const closeSettings = useCallback(() => setSettingsOpen(false), [setSettingsOpen]);
  const sidebarOpen = state.sidebarOpen;
  const toggleSidebar = useCallback(() => setSidebarOpen(!sidebarOpen), [setSidebarOpen, sidebarOpen]);
  return (
    <div className="flex h-screen w-full">
      <Sidebar
        isOpen={state.sidebarOpen}
        onClose={closeSidebar}
        messageCount={state.messages.length}
        onClear={clearChat}
        onOpenSettings={openSettings}
        desktop={state.desktop}
        returnFocusTo={sidebarToggle}
      />
      <SettingsDialog
        isOpen={state.settingsOpen}
        onClose={closeSettings}
        settings={state.settings}
        onSave={saveSettings}
        storedKeys={state.storedKeys}
      />
      {/* min-w-0: the column never grows past the window for a wide message. */}
      <div className="flex-1 flex flex-col min-w-0">
        <HeaderBar
          desktop={state.desktop}
          activeProvider={state.settings.activeProvider}
          onOpenSettings={openSettings}
          onToggleSidebar={toggleSidebar}
          toggleRef={sidebarToggle}
        />
        <MessageList
          messages={messages}
          isLoading={state.isLoading}
          desktop={state.desktop}
          onSendMessage={sendMessage}
          scrollAnchor={scrollAnchor}
        />
        <InputBar onSendMessage={sendMessage} isLoading={state.isLoading} />
      </div>
    </div>
  );
}
