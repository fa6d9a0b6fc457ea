// Streaming client for the providers' OpenAI-compatible chat-completion APIs.

import { ChatError, errorText, type ChatErrorKind } from "./ChatError";
import { ProviderCatalog, SystemPrompt, isProviderId, type ChatProvider } from "./providers";
import { field, parsePayload, readDataPayloads } from "./sseLines";

export type FetchLike = (input: string, init: RequestInit) => Promise<Response>;

export interface ChatTurnMessage {
  role: string;
  content: string;
}

export interface StreamChatOptions {
  /** Id of a ProviderCatalog entry. */
  provider: string;
  /** Sent as the Bearer token to that provider and nowhere else. */
  apiKey: string;
  /** The conversation, oldest first; only role and content are sent. */
  messages: readonly ChatTurnMessage[];
  onToken: (piece: string) => void;
  /** Further attempts after the first (streamChatWithRetry only); 2 when absent. */
  maxRetries?: number;
  /** Called before attempt number `attempt` (1, 2, ...) begins, so the caller can drop pieces of the failed one. */
  onRetry?: (attempt: number) => void;
  /** Defaults to the global fetch, looked up at call time. */
  fetch?: FetchLike;
  /** The pause between attempts; defaults to setTimeout. */
  delay?: (ms: number) => Promise<void>;
}

const BodyExcerptLength = 300;

/** The request body: compact JSON, keys in the order the providers document. */
export function chatCompletionBody(provider: ChatProvider, messages: readonly ChatTurnMessage[]): string {
  return JSON.stringify({
    model: provider.model,
    messages: [
      { role: "system", content: SystemPrompt },
      ...messages.map((m) => ({ role: m.role, content: m.content })),
    ],
    max_tokens: 2048,
    stream: true,
    temperature: 0.7,
  });
}

function statusClass(status: number): { kind: ChatErrorKind; retryable: boolean } {
  if (status === 401 || status === 403) return { kind: "auth", retryable: false };
  if (status === 429) return { kind: "rate_limit", retryable: true };
  if (status >= 500) return { kind: "unknown", retryable: true };
  return { kind: "unknown", retryable: false };
}

/** The first n code points of a text (so a surrogate pair is never cut in half). */
function firstCodePoints(text: string, n: number): string {
  let end = 0;
  for (let count = 0; count < n && end < text.length; count++) {
    const code = text.codePointAt(end)!;
    end += code > 0xffff ? 2 : 1;
  }
  return text.slice(0, end);
}

/** The injected fetch, or the global one looked up at call time (so tests can stub it). */
export function resolveFetch(injected?: FetchLike): FetchLike {
  return injected ?? ((input, init) => globalThis.fetch(input, init));
}

/** One request, its reply streamed piece by piece into onToken. */
export async function streamChat(options: StreamChatOptions): Promise<void> {
  if (!isProviderId(options.provider)) {
    throw new ChatError(`Unknown provider: ${options.provider}`, "unknown", false);
  }
  const provider = ProviderCatalog[options.provider];
  const response = await resolveFetch(options.fetch)(`${provider.baseUrl}/chat/completions`, {
    method: "POST",
    headers: { Authorization: `Bearer ${options.apiKey}`, "Content-Type": "application/json" },
    body: chatCompletionBody(provider, options.messages),
  });

  if (response.status < 200 || response.status > 299) {
    let body = "";
    try {
      body = await response.text();
    } catch {
      body = "";
    }
    const { kind, retryable } = statusClass(response.status);
    throw new ChatError(
      `${provider.name} error ${response.status}: ${firstCodePoints(body, BodyExcerptLength)}`,
      kind,
      retryable,
    );
  }
  if (!response.body) throw new ChatError("No response stream", "unknown", true);

  await readDataPayloads(response.body, (payload) => {
    if (payload === "[DONE]") return;
    const content = field(field(field(field(parsePayload(payload), "choices"), 0), "delta"), "content");
    if (typeof content === "string" && content !== "") options.onToken(content);
  });
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** streamChat, tried again after retryable failures: 500 ms, then 1000 ms, ... between attempts. */
export async function streamChatWithRetry(options: StreamChatOptions): Promise<void> {
  const requested = options.maxRetries;
  const retries =
    requested === undefined || !Number.isFinite(requested) ? 2 : Math.max(0, Math.floor(requested));
  const delay = options.delay ?? wait;
  let failure: unknown;
  for (let attempt = 0; attempt <= retries; attempt++) {
    if (attempt > 0) options.onRetry?.(attempt);
    try {
      await streamChat(options);
      return;
    } catch (err) {
      failure = err;
      if (err instanceof ChatError && !err.retryable) break;
      if (attempt === retries) break;
      await delay(500 * 2 ** attempt);
    }
  }
  if (failure instanceof ChatError) throw failure;
  throw new ChatError(errorText(failure), "network", false);
}
