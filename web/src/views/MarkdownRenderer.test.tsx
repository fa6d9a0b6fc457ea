// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { MarkdownRenderer } from "./MarkdownRenderer";
import { MessageBubble } from "./MessageBubble";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const md = (content: string) => render(<MarkdownRenderer content={content} />).container;

describe("Markdown rules", () => {
  it("shows raw HTML as text", () => {
    const root = md('say <b>bold</b> <img src=x onerror="alert(1)">\n\n<div>block</div>\n\n<!-- note -->');
    expect(root.querySelector("b, img, div")).toBeNull();
    expect(root.textContent).toContain("<b>bold</b>");
    expect(root.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(root.textContent).toContain("<div>block</div>");
    expect(root.textContent).toContain("<!-- note -->");
  });

  it("keeps extension syntax as text: tables, strikethrough, task lists, bare addresses", () => {
    const root = md("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [ ] task\n\nsee https://example.com");
    expect(root.querySelector("table, del, input, a")).toBeNull();
    expect(root.textContent).toContain("| a | b |");
    expect(root.textContent).toContain("~~gone~~");
    expect(root.textContent).toContain("[ ] task");
  });

  it.each([
    ["[x](javascript:alert(1))", ""],
    ["[x](data:text/html,hi)", ""],
    ["[x](file:///etc/passwd)", ""],
    ["[x](vbscript:run)", ""],
    ["[x](/downloads/ZORVIN-Setup.exe)", "/downloads/ZORVIN-Setup.exe"],
    ["[x](#part)", "#part"],
    ["[x](MAILTO:a@b.c)", "MAILTO:a@b.c"],
    ["[x](https://example.com/a?b=c)", "https://example.com/a?b=c"],
    ["[x](./a:b)", "./a:b"],
    ["<https://example.com>", "https://example.com"],
  ])("link %s keeps its text and gets the address %j", (source, href) => {
    const link = md(source).querySelector("a")!;
    expect(link.getAttribute("href")).toBe(href);
    expect(link.className).toBe("text-cyan-400 hover:text-cyan-300 underline");
    expect(link.hasAttribute("target") || link.hasAttribute("rel")).toBe(false);
  });

  it("an image with an unsafe source gets no source; a safe one keeps it", () => {
    // React drops an emptied source, with a development-only warning.
    vi.spyOn(console, "error").mockImplementation(() => {});
    const [unsafe, safe] = md("![a](data:image/png;base64,AAAA) ![b](/favicon.ico)").querySelectorAll("img");
    expect(unsafe.hasAttribute("src")).toBe(false);
    expect(unsafe.getAttribute("alt")).toBe("a");
    expect(safe.getAttribute("src")).toBe("/favicon.ico");
  });

  it("tells a code span from a code block by its place", () => {
    const root = md("run `ls` now\n\n```\nplain block\n```\n\n```ts\nconst a = 1;\n```\n\n    indented");
    const [span, plain, fenced, indented] = root.querySelectorAll("code");
    expect(span.parentElement!.tagName).toBe("P");
    expect(span.className).toBe("bg-slate-800/50 px-1.5 py-0.5 rounded text-cyan-300 font-mono text-xs");
    const block = "block bg-slate-800/50 p-3 rounded my-2 text-cyan-300 font-mono text-xs overflow-x-auto";
    expect(plain.className).toBe(block);
    expect(indented.className).toBe(block);
    expect(fenced.className).toBe(`${block} language-ts`);
    expect(plain.parentElement!.tagName).toBe("PRE");
    expect(plain.parentElement!.className).toBe("");
  });

  it("styles headings, paragraphs and lists and passes no syntax node to the page", () => {
    const root = md("# One\n\n## Two\n\n### Three\n\n#### Four\n\ntext\n\n- a\n\n3. c");
    expect(root.querySelector("h1")!.className).toBe("text-2xl font-bold mt-4 mb-2");
    expect(root.querySelector("h2")!.className).toBe("text-xl font-bold mt-3 mb-2");
    expect(root.querySelector("h3")!.className).toBe("text-lg font-bold mt-2 mb-1");
    expect(root.querySelector("h4")!.className).toBe("");
    expect(root.querySelector("p")!.className).toBe("my-2");
    expect(root.querySelector("ul")!.className).toBe("list-disc list-inside my-2 space-y-1");
    const ol = root.querySelector("ol")!;
    expect([ol.className, ol.getAttribute("start")]).toEqual(["list-decimal list-inside my-2 space-y-1", "3"]);
    expect(root.innerHTML).not.toContain("node=");
  });

  it("sets apart only runs too long for a line, wherever text sits, and keeps every character", () => {
    const run = "0".repeat(256);
    const short = "0".repeat(255);
    const text = `a ${run} b ${short}\n\n- *${run}*\n\n#### **${run}** [${run}](/x) \`${run}\`\n\n\`\`\`\n${run}\n\`\`\``;
    const root = md(text);
    const apart = [...root.querySelectorAll("span")];
    expect(apart.map((s) => [s.parentElement!.tagName, s.className, s.textContent])).toEqual(
      ["P", "EM", "STRONG", "A", "CODE"].map((tag) => [tag, "[font-kerning:none]", run]),
    );
    expect(root.querySelector("p")!.textContent).toBe(`a ${run} b ${short}`);
    expect(root.querySelector("pre span")).toBeNull();
    // Ordinary text renders as before: no extra element at all.
    expect(md(`plain words and ${short}`).querySelector("p")!.innerHTML).toBe(`plain words and ${short}`);
  });
});

describe("MessageBubble", () => {
  const message = (content: string, extra: object = {}) =>
    ({ id: "msg-1-ai", content, role: "assistant", timestamp: new Date(0), ...extra }) as const;

  it("an empty reply shows the typing dots; blanks show an empty bubble", () => {
    const dots = render(<MessageBubble message={message("")} />).container;
    expect(dots.querySelectorAll(".animate-bounce")).toHaveLength(3);
    cleanup();
    const blank = render(<MessageBubble message={message("   ")} />).container;
    expect(blank.querySelectorAll(".animate-bounce")).toHaveLength(0);
  });

  it("a voice message carries the badge and a user message renders as Markdown", () => {
    const root = render(
      <MessageBubble message={{ ...message("# hi"), role: "user", id: "msg-2", metadata: { source: "voice" } }} />,
    ).container;
    expect(root.textContent).toContain("Voice input");
    expect(root.querySelector("h1")!.textContent).toBe("hi");
    expect(root.firstElementChild!.className).toContain("justify-end");
  });
});
