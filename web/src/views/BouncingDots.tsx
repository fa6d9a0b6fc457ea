// Three bouncing dots; the second and third start 0.1 s and 0.2 s later.
export function BouncingDots({ rowClass, dotClass }: { rowClass: string; dotClass: string }) {
  return (
    <div className={rowClass}>
      <span className={`${dotClass} bg-slate-500 animate-bounce`} />
      <span className={`${dotClass} bg-slate-500 animate-bounce delay-100`} />
      <span className={`${dotClass} bg-slate-500 animate-bounce delay-200`} />
    </div>
  );
}
