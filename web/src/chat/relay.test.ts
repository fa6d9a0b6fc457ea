import { describe, expect, it } from "vitest";
import type { ChatMessage } from "./messages";
import { ChatError } from "./ChatError";
import { streamRelayChat } from "./relay";
import { relayLine, streamResponse } from "./sseFixtures";
import type { FetchLike } from "./streamChat";

const conversation: ChatMessage[] = [
  { id: "msg-1", content: " hi ", role: "user", timestamp: new Date(Date.UTC(2025, 0, 2, 3, 4, 5, 6)), metadata: { source: "voice" } },
  { id: "msg-2-ai", content: "yo", role: "assistant", timestamp: "2025-01-02T03:04:06.000Z" },
];

async function relay(answer: Response | (() => Response)) {
  const calls: [string, RequestInit][] = [];
  const pieces: string[] = [];
  const fetch: FetchLike = async (url, init) => {
    calls.push([url, init]);
    return typeof answer === "function" ? answer() : answer;
  };
  const error = await streamRelayChat({ messages: conversation, conversationId: "conv-7", onToken: (p) => pieces.push(p), fetch }).then(
    () => undefined,
    (e: unknown) => e,
  );
  return { calls, pieces, error };
}

describe("relay transport", () => {
  it("posts the full records and the conversation id, and no key", async () => {
    const { calls } = await relay(streamResponse([]));
    expect(calls).toHaveLength(1);
    const [url, init] = calls[0];
    expect(url).toBe("/api/chat");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json" });
    expect(init.body).toBe(
      '{"messages":[{"id":"msg-1","content":" hi ","role":"user","timestamp":"2025-01-02T03:04:05.006Z","metadata":{"source":"voice"}},' +
        '{"id":"msg-2-ai","content":"yo","role":"assistant","timestamp":"2025-01-02T03:04:06.000Z"}],"conversationId":"conv-7"}',
    );
  });

  it("takes text only from text deltas of content block events, reading past [DONE]", async () => {
    const { pieces, error } = await relay(
      streamResponse([
        relayLine("one"),
        relayLine("no", "message_start"),
        relayLine("no", "content_block_delta", "input_json_delta"),
        'data: {"type":"content_block_delta","delta":{"type":"text_delta"}}\n',
        'data: {"choices":[{"delta":{"content":"provider-shaped"}}]}\n',
        "data: [DONE]\n",
        relayLine(" two"),
      ]),
    );
    expect(error).toBeUndefined();
    expect(pieces).toEqual(["one", " two"]);
  });

  it.each<[string, Response, string]>([
    ["an error text in the body", new Response('{"error":"Relay is busy"}', { status: 429 }), "Relay is busy"],
    ["a body that is not JSON", new Response("<html>Bad gateway</html>", { status: 502 }), "Server error 502"],
    ["an empty error text", new Response('{"error":""}', { status: 500 }), "Server error 500"],
    ["a non-text error", new Response('{"error":{"message":"x"}}', { status: 400 }), "Server error 400"],
    ["an accepted answer without a body", new Response(null, { status: 204 }), "No response stream"],
  ])("fails once, not retried, for %s", async (_name, answer, message) => {
    const { calls, error } = await relay(answer);
    expect(calls).toHaveLength(1);
    expect(error).toBeInstanceOf(ChatError);
    expect(error).toMatchObject({ message, kind: "unknown", retryable: false });
  });

  it("leaves a network failure as it is", async () => {
    const failure = new TypeError("Failed to fetch");
    const { error, calls } = await relay(() => {
      throw failure;
    });
    expect(calls).toHaveLength(1);
    expect(error).toBe(failure);
  });
});
