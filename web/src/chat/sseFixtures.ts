// Test fixtures: streamed responses as a provider or the relay would send them.

const encoder = new TextEncoder();
const bytes = (chunk: string | Uint8Array) => (typeof chunk === "string" ? encoder.encode(chunk) : chunk);

/** A response whose body delivers the chunks one by one, then ends or (with `fail`) breaks. */
export function streamResponse(chunks: (string | Uint8Array)[], fail?: Error, status = 200): Response {
  let i = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (i < chunks.length) controller.enqueue(bytes(chunks[i++]));
      else if (fail) controller.error(fail);
      else controller.close();
    },
  });
  return new Response(body, { status });
}

/** A response fed by the test: push pieces, then end or fail it. */
export function controlledResponse() {
  let ctrl!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (ctrl = c) });
  return {
    response: new Response(body, { status: 200 }),
    push: (chunk: string) => ctrl.enqueue(bytes(chunk)),
    end: () => ctrl.close(),
    fail: (err: Error) => ctrl.error(err),
  };
}

export const providerLine = (content: unknown) =>
  `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n`;

export const relayLine = (text: unknown, type = "content_block_delta", deltaType = "text_delta") =>
  `data: ${JSON.stringify({ type, delta: { type: deltaType, text } })}\n`;
