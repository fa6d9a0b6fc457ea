import { ChatPage } from "./ChatPage";

export function HomePage() {
  return (
    <main className="h-screen w-full bg-gradient-to-br from-slate-950 via-blue-950 to-slate-950 flex flex-col">
      <ChatPage />
    </main>
  );
}
