import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import Markdown from "react-markdown";
import { MarkdownComponents, MarkdownRenderer, splitMarkdownBlocks } from "./MarkdownRenderer";

// Texts whose blocks reach across blank lines, or nearly do.
const Fixtures = [
  "# Title\n\nFirst para with **bold**\nand a second line.\n\nSecond para.\n\nThird para",
  "- one\n- two\n\n- loose three\n\nAfter the list.\n\n1. a\n\n2. b\n\nEnd",
  "```js\nconst a = 1;\n\nText inside the fence\n```\n\nText after\n\n~~~\n\nStill code\n~~~~\nDone",
  "````\n```\n\nInner\n````\n\nOut",
  "``` not `a fence`\n\nText",
  "    indented code\n\n    more code\n\nText\n\n\tTabbed code\n\nText",
  "> quote\n\nText\n> lazy\n\n>quote again\n\nText",
  "Title\n=====\n\nSub\n---\n\nText\n\n***\n\nText",
  "[link][ref] text\n\nMore\n\n[ref]: https://example.com\n\nEnd",
  "<div>\n\nText inside html\n\n</div>\n\nAfter",
  "<!-- comment\n\nText in comment\n\n-->\n\nText",
  "- item\n\n  continued\n\n  ```\n  code\n\nText\n  ```\n\nMore",
  "Line\r\n\r\nNext\r\n\r\n```\r\n\r\nCode\r\n```\r\n\r\nEnd",
  "x\r```\r\rInside\r```\r\rAfter",
  "#hashtag\n\n#Heading one\n\n## Two\n\nÉtude\n\n日本語\n\n\u00a0\n\nText",
  "| a | b |\n|---|---|\n| 1 | 2 |\n\n~~strike~~\n\n<b>bold</b>\n\nText",
  "> ```\n> code\n\nText\n\n- ```\n  code\n\nText\n\n```\n\nX\n```\n\nY",
  "  ```\n  indented fence\n\n  ```\n\nText\n\n   ~~~\n\nText\n   ~~~\n\nEnd",
];

const whole = (text: string) => renderToStaticMarkup(<Markdown components={MarkdownComponents}>{text}</Markdown>);
const pieced = (text: string) => renderToStaticMarkup(<MarkdownRenderer content={text} />);

describe("rendering Markdown in pieces", () => {
  it("renders every prefix of a streamed text exactly as the whole text", () => {
    for (const fixture of Fixtures) {
      for (let end = 0; end <= fixture.length; end++) {
        const text = fixture.slice(0, end);
        expect(pieced(text), JSON.stringify(text)).toBe(whole(text));
      }
    }
  });

  it("cuts plain paragraphs apart, and keeps texts that can reach across blank lines whole", () => {
    expect(splitMarkdownBlocks("# A\n\nB b\n\nC")).toEqual(["# A", "\n\nB b", "\n\nC"]);
    expect(splitMarkdownBlocks("```\n\nx\n```\n\ny")).toEqual(["```\n\nx\n```", "\n\ny"]);
    expect(splitMarkdownBlocks("a\n\n[r]: /x\n\nb")).toHaveLength(1);
    expect(splitMarkdownBlocks("a\n\n<pre>\n\nb\n</pre>")).toHaveLength(1);
    expect(splitMarkdownBlocks("- a\n\n- b")).toHaveLength(1);
  });
});
