// Browser mode: the conversation goes to the web deployment's relay, never with a key.

import { type ChatMessage, messageRecord } from "./messages";
import { ChatError } from "./ChatError";
import { field, parsePayload, readDataPayloads } from "./sseLines";
import { resolveFetch, type FetchLike } from "./streamChat";

export const RelayEndpoint = "/api/chat";

export interface RelayChatOptions {
  messages: readonly ChatMessage[];
  conversationId: string;
  onToken: (piece: string) => void;
  fetch?: FetchLike;
}

/** The relay request body: compact JSON, messages then conversationId. */
export function relayRequestBody(messages: readonly ChatMessage[], conversationId: string): string {
  return JSON.stringify({ messages: messages.map(messageRecord), conversationId });
}

export async function streamRelayChat(options: RelayChatOptions): Promise<void> {
  const response = await resolveFetch(options.fetch)(RelayEndpoint, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: relayRequestBody(options.messages, options.conversationId),
  });

  if (response.status < 200 || response.status > 299) {
    let body: unknown;
    try {
      body = await response.json();
    } catch {
      body = undefined;
    }
    const error = field(body, "error");
    throw new ChatError(
      typeof error === "string" && error !== "" ? error : `Server error ${response.status}`,
      "unknown",
      false,
    );
  }
  if (!response.body) throw new ChatError("No response stream", "unknown", false);

  await readDataPayloads(response.body, (payload) => {
    const event = parsePayload(payload);
    if (field(event, "type") !== "content_block_delta") return;
    const delta = field(event, "delta");
    if (field(delta, "type") !== "text_delta") return;
    const text = field(delta, "text");
    if (typeof text === "string" && text !== "") options.onToken(text);
  });
}
