import { expect, it } from "vitest";
import { type ChatMessage, historyText, messageRecord } from "./messages";

it("writes the history as the JSON of its records, serialising a replaced record anew", () => {
  const list: ChatMessage[] = [
    { id: "msg-1", content: 'say "hi"\n', role: "user", timestamp: new Date(Date.UTC(2025, 0, 2, 3, 4, 5, 6)), metadata: { source: "voice" } },
    { id: "msg-2-ai", content: "", role: "assistant", timestamp: "2025-01-02T03:04:06.000Z" },
  ];
  const plain = (messages: ChatMessage[]) => JSON.stringify(messages.map(messageRecord));
  expect(historyText(list)).toBe(plain(list));
  expect(historyText([])).toBe("[]");

  const streamed = [list[0], { ...list[1], content: "\u26A0\uFE0F part \u2028 two" }];
  expect(historyText(streamed)).toBe(plain(streamed));
  expect(JSON.parse(historyText(streamed))[1].content).toBe(streamed[1].content);
});
