import { BouncingDots } from "./BouncingDots";

export function ThinkingRow() {
  return (
    <div className="flex items-center gap-2 text-slate-500">
      <BouncingDots rowClass="inline-flex gap-1" dotClass="w-2 h-2 rounded-full" />
      <span className="text-sm">Thinking...</span>
    </div>
  );
}
