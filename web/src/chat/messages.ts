// ChatMessage records: the record itself, its stored / relay JSON form and the
// shape check on the way back in.

export type MessageRole = "user" | "assistant";
export type MessageSource = "text" | "voice";

export interface ChatMessage {
  id: string;
  content: string;
  role: MessageRole;
  /** A Date in memory; ISO 8601 text after a reload. */
  timestamp: Date | string;
  metadata?: { source: MessageSource };
}

export type StoredMessage = {
  id: string;
  content: string;
  role: ChatMessage["role"];
  timestamp: string;
  metadata?: { source: MessageSource };
};

/** ISO 8601 in UTC with milliseconds; text timestamps (from a reload) pass unchanged. */
export function isoTimestamp(timestamp: Date | string): string {
  if (typeof timestamp === "string") return timestamp;
  return Number.isNaN(timestamp.getTime()) ? "" : timestamp.toISOString();
}

/** The JSON form of a message, keys in record order. */
export function messageRecord(message: ChatMessage): StoredMessage {
  const record: StoredMessage = {
    id: message.id,
    content: message.content,
    role: message.role,
    timestamp: isoTimestamp(message.timestamp),
  };
  if (message.metadata) record.metadata = { source: message.metadata.source };
  return record;
}

// Each record's JSON text, so that writing the whole history after a streamed
// frame serialises only the record that changed. Records are never changed in
// place (a change makes a new record), so a cached text stays right.
const recordTexts = new WeakMap<ChatMessage, string>();

/** The JSON text of one record, as JSON.stringify gives it. */
export function recordText(message: ChatMessage): string {
  let text = recordTexts.get(message);
  if (text === undefined) {
    text = JSON.stringify(messageRecord(message));
    recordTexts.set(message, text);
  }
  return text;
}

/** The JSON of the whole list, as JSON.stringify of its records gives it. */
export function historyText(messages: readonly ChatMessage[]): string {
  return `[${messages.map(recordText).join(",")}]`;
}

const isSource = (v: unknown): v is MessageSource => v === "text" || v === "voice";

/** A stored record rebuilt as a ChatMessage, or null when it has the wrong shape. */
export function parseMessage(value: unknown): ChatMessage | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || v.id === "" || typeof v.content !== "string") return null;
  if (v.role !== "user" && v.role !== "assistant") return null;
  if (typeof v.timestamp !== "string") return null;
  const message: ChatMessage = { id: v.id, content: v.content, role: v.role, timestamp: v.timestamp };
  // Only user messages carry a source; a missing or unknown one means typed.
  if (v.role === "user") {
    const source = (v.metadata as Record<string, unknown> | null | undefined)?.source;
    message.metadata = { source: isSource(source) ? source : "text" };
  }
  return message;
}
