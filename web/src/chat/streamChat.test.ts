import { afterEach, describe, expect, it, vi } from "vitest";
import { ChatError } from "./ChatError";
import { ProviderCatalog, ProviderOrder, SystemPrompt } from "./providers";
import { providerLine, streamResponse } from "./sseFixtures";
import { streamChat, streamChatWithRetry, type FetchLike, type StreamChatOptions } from "./streamChat";

const utf8 = (s: string) => new TextEncoder().encode(s);
const concat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) out.set(p, (at += p.length) - p.length);
  return out;
};

function options(fetch: FetchLike, extra: Partial<StreamChatOptions> = {}) {
  const pieces: string[] = [];
  const opts: StreamChatOptions = {
    provider: "groq",
    apiKey: "sk-test",
    messages: [{ role: "user", content: "hi" }],
    onToken: (p) => pieces.push(p),
    fetch,
    ...extra,
  };
  return { opts, pieces };
}

describe("catalogue", () => {
  it("lists four https providers in order, with the request path appendable", () => {
    expect(ProviderOrder).toEqual(["groq", "cerebras", "together", "openrouter"]);
    for (const id of ProviderOrder) {
      const p = ProviderCatalog[id];
      expect(p.id).toBe(id);
      expect(p.baseUrl).toMatch(/^https:\/\/[^/]+\/.*[^/]$/);
      expect(p.keyHelpUrl).toMatch(/^https:\/\//);
    }
    const lines = SystemPrompt.split("\n");
    expect(lines).toHaveLength(17);
    expect([lines[1], lines[9], lines[15]]).toEqual(["", "", ""]);
    expect(SystemPrompt).toMatch(/^[\x20-\x7e\n]+[^\n]$/);
  });
});

describe("stream reader", () => {
  const euro = utf8("€"); // three bytes
  const line = utf8(providerLine("a€b"));
  const cut = line.indexOf(euro[0]) + 1; // inside the euro sign

  it.each<[string, (string | Uint8Array)[], string[]]>([
    ["a line split inside a multi-byte character", [line.slice(0, cut), line.slice(cut)], ["a€b"]],
    ["CR LF line ends", [providerLine("x").replace("\n", "\r\n") + providerLine("y").replace("\n", "\r\n")], ["x", "y"]],
    ["data after [DONE]", [providerLine("x") + "data: [DONE]\n" + providerLine("y")], ["x", "y"]],
    ["a last line without a line feed", [providerLine("x") + providerLine("y").trimEnd()], ["x"]],
    ["a data field without the blank", [`data:${JSON.stringify({ choices: [{ delta: { content: "x" } }] })}\n`], []],
    ["role-only, empty and non-text content", [
      'data: {"choices":[{"delta":{"role":"assistant"}}]}\n',
      providerLine(""),
      providerLine(42),
      "data: null\ndata: {\"choices\":{}}\ndata: {\"error\":{\"message\":\"x\"}}\n",
    ], []],
    ["non-JSON payloads and other SSE fields", ["data: {oops\n: comment\nevent: x\nid: 1\n\n" + providerLine("ok")], ["ok"]],
    ["a byte-order mark at the start", [concat(utf8("\uFEFF"), utf8(providerLine("x")))], ["x"]],
    ["invalid UTF-8 inside a piece", [concat(utf8('data: {"choices":[{"delta":{"content":"a'), new Uint8Array([0xff]), utf8('b"}}]}\n'))], ["a\uFFFDb"]],
    ["an unfinished character at the end", [concat(utf8(providerLine("x")), euro.slice(0, 2))], ["x"]],
    ["a stream without data lines", [": keep-alive\n\n"], []],
    ["an empty body", [], []],
  ])("%s", async (_name, chunks, expected) => {
    const { opts, pieces } = options(async () => streamResponse(chunks));
    await expect(streamChat(opts)).resolves.toBeUndefined();
    expect(pieces).toEqual(expected);
  });

  it("hands each piece over as soon as its line is complete", async () => {
    const seen: string[] = [];
    let pulls = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(c) {
        seen.push(`pull${pulls}`);
        if (pulls++ < 2) c.enqueue(utf8(providerLine(`p${pulls}`)));
        else c.close();
      },
    });
    const { opts } = options(async () => new Response(body), { onToken: (p) => seen.push(p) });
    await streamChat(opts);
    expect(seen.indexOf("p1")).toBeLessThan(seen.indexOf("pull2"));
  });
});

describe("request", () => {
  it("posts the conversation to the provider byte for byte", async () => {
    const calls: [string, RequestInit][] = [];
    const fetch: FetchLike = async (url, init) => (calls.push([url, init]), streamResponse([]));
    const { opts } = options(fetch, {
      provider: "cerebras",
      apiKey: " key with blanks ",
      messages: [
        { role: "user", content: "hé \"quoted\"\n" },
        { role: "assistant", content: "\u26A0\uFE0F earlier notice" },
      ],
    });
    await streamChat(opts);
    expect(calls).toHaveLength(1);
    const [url, init] = calls[0];
    expect(url).toBe("https://api.cerebras.ai/v1/chat/completions");
    expect(init.method).toBe("POST");
    expect(Object.entries(init.headers as Record<string, string>)).toEqual([
      ["Authorization", "Bearer  key with blanks "],
      ["Content-Type", "application/json"],
    ]);
    expect(init.body).toBe(
      '{"model":"llama-3.3-70b","messages":[{"role":"system","content":' +
        JSON.stringify(SystemPrompt) +
        '},{"role":"user","content":"hé \\"quoted\\"\\n"},{"role":"assistant","content":"\u26A0\uFE0F earlier notice"}],' +
        '"max_tokens":2048,"stream":true,"temperature":0.7}',
    );
  });
});

describe("retry", () => {
  afterEach(() => void vi.useRealTimers());

  type Answer = Response | Error;
  const text = (status: number, body: string) => new Response(body, { status });

  async function run(answers: Answer[], extra: Partial<StreamChatOptions> = {}) {
    vi.useFakeTimers();
    const start = Date.now();
    const times: number[] = [];
    const retries: number[] = [];
    const fetch: FetchLike = async () => {
      times.push(Date.now() - start);
      const answer = answers[Math.min(times.length - 1, answers.length - 1)];
      if (answer instanceof Error) throw answer;
      return answer;
    };
    const { opts, pieces } = options(fetch, { onRetry: (n) => retries.push(n), ...extra });
    const outcome = streamChatWithRetry(opts).then(
      () => undefined,
      (e: unknown) => e,
    );
    await vi.runAllTimersAsync();
    return { error: await outcome, times, pieces, retries };
  }

  it("does not retry a refused key", async () => {
    const { error, times } = await run([text(401, '{"error":{"message":"Invalid API Key"}}')]);
    expect(times).toEqual([0]);
    expect(error).toBeInstanceOf(ChatError);
    expect(error).toMatchObject({
      name: "ChatError",
      kind: "auth",
      retryable: false,
      message: 'Groq error 401: {"error":{"message":"Invalid API Key"}}',
    });
  });

  it("tries three times, 500 ms then 1000 ms apart, and lets the last failure out", async () => {
    const answers = [text(503, "busy 1"), text(503, "busy 2"), text(503, "busy 3")];
    const { error, times, retries } = await run(answers);
    expect(times).toEqual([0, 500, 1500]);
    expect(retries).toEqual([1, 2]);
    expect(error).toMatchObject({ kind: "unknown", retryable: true, message: "Groq error 503: busy 3" });
  });

  it("gives the reply of the attempt that succeeds", async () => {
    const { error, pieces, times } = await run([
      text(429, "slow down"),
      streamResponse([providerLine("second"), providerLine(" try")]),
    ]);
    expect(error).toBeUndefined();
    expect(times).toEqual([0, 500]);
    expect(pieces).toEqual(["second", " try"]);
  });

  it("cuts a long refusal body to 300 characters and does not retry below 500", async () => {
    const body = "é".repeat(1000);
    const { error, times } = await run([text(400, body)]);
    expect(times).toEqual([0]);
    expect((error as ChatError).message).toBe(`Groq error 400: ${"é".repeat(300)}`);
  });

  it("retries an answer without a body", async () => {
    const { error, times } = await run([new Response(null, { status: 204 })]);
    expect(times).toEqual([0, 500, 1500]);
    expect(error).toMatchObject({ message: "No response stream", kind: "unknown", retryable: true });
  });

  it("wraps a network failure after the last attempt", async () => {
    const { error, times } = await run([new TypeError("Failed to fetch")]);
    expect(times).toHaveLength(3);
    expect(error).toBeInstanceOf(ChatError);
    expect(error).toMatchObject({ message: "TypeError: Failed to fetch", kind: "network", retryable: false });
  });

  it("retries a stream that breaks, telling the caller before the new attempt", async () => {
    const events: string[] = [];
    const { error } = await run(
      [streamResponse([providerLine("lost")], new TypeError("network error")), streamResponse([providerLine("kept")])],
      { onToken: (p) => events.push(p), onRetry: (n) => events.push(`retry ${n}`) },
    );
    expect(error).toBeUndefined();
    expect(events).toEqual(["lost", "retry 1", "kept"]);
  });

  it("makes exactly one attempt with maxRetries 0", async () => {
    const { error, times } = await run([text(503, "")], { maxRetries: 0 });
    expect(times).toEqual([0]);
    expect((error as ChatError).message).toBe("Groq error 503: ");
  });
});
