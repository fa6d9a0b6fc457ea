export type ChatErrorKind = "auth" | "rate_limit" | "network" | "unknown";

/** The one failure that leaves the chat transports; its message is shown to the user. */
export class ChatError extends Error {
  readonly kind: ChatErrorKind;
  readonly retryable: boolean;

  constructor(message: string, kind: ChatErrorKind, retryable: boolean) {
    super(message);
    this.name = "ChatError";
    this.kind = kind;
    this.retryable = retryable;
  }
}

/** The text form of any thrown value, as the platform renders it ("TypeError: Failed to fetch"). */
export function errorText(err: unknown): string {
  try {
    return String(err);
  } catch {
    // An object whose toString throws, or one without a prototype.
    return "Error";
  }
}
