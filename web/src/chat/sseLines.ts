// Reads a Server-Sent Events body and hands over the payload of every complete
// "data: " line. Shared by the provider client and the relay transport.

const DataPrefix = "data: ";

export async function readDataPayloads(
  body: ReadableStream<Uint8Array>,
  onPayload: (payload: string) => void,
): Promise<void> {
  // Streaming decode keeps a character split across chunks whole; invalid
  // bytes become U+FFFD and a leading byte-order mark is dropped.
  const decoder = new TextDecoder("utf-8", { fatal: false });
  const reader = body.getReader();
  let carry = "";
  let finished = false;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        finished = true;
        break;
      }
      carry += decoder.decode(value, { stream: true });
      const lines = carry.split("\n");
      carry = lines.pop() ?? "";
      for (const line of lines) {
        if (line.startsWith(DataPrefix)) onPayload(line.slice(DataPrefix.length));
      }
    }
  } finally {
    // A caller's failure mid-stream releases the connection instead of leaving it open.
    if (!finished) reader.cancel().catch(() => {});
  }
  // The unterminated last line and any unfinished character are dropped: the
  // decoder is deliberately not flushed, so no U+FFFD piece can appear.
}

/** JSON.parse that answers undefined for a payload that does not parse. */
export function parsePayload(payload: string): unknown {
  try {
    return JSON.parse(payload);
  } catch {
    return undefined;
  }
}

/** value[key] when value is a non-null object, else undefined. */
export function field(value: unknown, key: string | number): unknown {
  return typeof value === "object" && value !== null
    ? (value as Record<string | number, unknown>)[key]
    : undefined;
}
