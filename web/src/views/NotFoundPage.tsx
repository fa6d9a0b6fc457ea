// The not-found document: static, no script.
export function NotFoundPage() {
  return (
    <main className="h-screen w-full bg-gradient-to-br from-slate-950 via-blue-950 to-slate-950 flex flex-col items-center justify-center text-center gap-2 px-4">
      <h1 className="zorvin-title">404</h1>
      <p className="text-slate-400">This page could not be found.</p>
      <a href="/" className="text-cyan-400 hover:text-cyan-300 underline text-sm">
        Back to ZORVIN
      </a>
    </main>
  );
}
