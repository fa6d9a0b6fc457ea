// Message text as plain CommonMark: react-markdown with no plugins, so raw
// HTML shows as text, extension syntax stays text and unsafe addresses are
// emptied by its default URL filter.
import { createContext, Fragment, memo, useContext, useMemo, type ComponentPropsWithoutRef, type ReactNode } from "react";
import Markdown, { type Components, type ExtraProps } from "react-markdown";

const CodeSpanClasses = "bg-slate-800/50 px-1.5 py-0.5 rounded text-cyan-300 font-mono text-xs";
const CodeBlockClasses = "block bg-slate-800/50 p-3 rounded my-2 text-cyan-300 font-mono text-xs overflow-x-auto";

// A code element inside a pre is a code block; any other is a code span.
const InsidePre = createContext(false);

type Props<T extends keyof React.JSX.IntrinsicElements> = ComponentPropsWithoutRef<T> & ExtraProps;

// A run of this many characters without a blank is wider than any bubble's
// line, so it is broken inside wherever the line is full. The typeface's
// kerning makes every point inside such a run unsafe to break at, and the
// browser then shapes the rest of the run again for each line: seconds for a
// long hash or blob. Without kerning in the run, breaking it costs what
// breaking words does; text with ordinary words is left as it is.
const LongRun = /\S{256,}/g;
const LongRunClasses = "[font-kerning:none]";

function withLongRuns(text: string): ReactNode {
  const parts: ReactNode[] = [];
  let end = 0;
  for (const run of text.matchAll(LongRun)) {
    if (run.index > end) parts.push(text.slice(end, run.index));
    parts.push(
      <span key={run.index} className={LongRunClasses}>
        {run[0]}
      </span>,
    );
    end = run.index + run[0].length;
  }
  if (end === 0) return text;
  if (end < text.length) parts.push(text.slice(end));
  return parts;
}

/** The element's own text pieces, with long runs set apart (see LongRun). */
function breakable(children: ReactNode): ReactNode {
  if (typeof children === "string") return withLongRuns(children);
  if (!Array.isArray(children)) return children;
  return children.map((child, index) =>
    typeof child === "string" && child.length >= 256 ? <Fragment key={`run-${index}`}>{withLongRuns(child)}</Fragment> : child,
  );
}

function styled<T extends "h1" | "h2" | "h3" | "p" | "ul" | "ol" | "a">(Tag: T, classes: string) {
  // The element keeps the renderer's attributes (set after the classes); the
  // syntax-tree node is not passed on.
  function Styled({ node: _node, children, ...rest }: Props<T>) {
    const Element = Tag as React.ElementType;
    return (
      <Element className={classes} {...rest}>
        {breakable(children)}
      </Element>
    );
  }
  Styled.displayName = `Markdown.${Tag}`;
  return Styled;
}

/** An element that keeps its base look and only sets long runs apart. */
function plain<T extends "h4" | "h5" | "h6" | "li" | "em" | "strong">(Tag: T) {
  function Plain({ node: _node, children, ...rest }: Props<T>) {
    const Element = Tag as React.ElementType;
    return <Element {...rest}>{breakable(children)}</Element>;
  }
  Plain.displayName = `Markdown.${Tag}`;
  return Plain;
}

function Pre({ node: _node, ...rest }: Props<"pre">) {
  return (
    <InsidePre.Provider value={true}>
      <pre {...rest} />
    </InsidePre.Provider>
  );
}

function Code({ node: _node, className, ...rest }: Props<"code">) {
  const inBlock = useContext(InsidePre);
  if (!inBlock) {
    const { children, ...attributes } = rest;
    return (
      <code className={CodeSpanClasses} {...attributes}>
        {breakable(children)}
      </code>
    );
  }
  // A fenced block with an info string also gets the renderer's "language-…"
  // class; the block look stays.
  const classes = className ? `${CodeBlockClasses} ${className}` : CodeBlockClasses;
  return <code className={classes} {...rest} />;
}

export const MarkdownElementStyles: Components = {
  h1: styled("h1", "text-2xl font-bold mt-4 mb-2"),
  h2: styled("h2", "text-xl font-bold mt-3 mb-2"),
  h3: styled("h3", "text-lg font-bold mt-2 mb-1"),
  p: styled("p", "my-2"),
  ul: styled("ul", "list-disc list-inside my-2 space-y-1"),
  ol: styled("ol", "list-decimal list-inside my-2 space-y-1"),
  a: styled("a", "text-cyan-400 hover:text-cyan-300 underline"),
  pre: Pre,
  code: Code,
};

/** What the renderer is given: the styles above, and the elements without a
 * style of their own that can hold text directly. */
export const MarkdownComponents: Components = {
  ...MarkdownElementStyles,
  h4: plain("h4"),
  h5: plain("h5"),
  h6: plain("h6"),
  li: plain("li"),
  em: plain("em"),
  strong: plain("strong"),
};

const FenceOpen = /^(`{3,}|~{3,})(.*)$/s;
const IndentedFence = /^ {1,3}(`{3,}|~{3,})/;
const FenceClose = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
const BlankLine = /^[ \t]*$/;
const SplitStart = /^[\p{L}#`~]/u;
const HtmlBlockStart = /^ {0,3}</;

/**
 * Cuts Markdown into pieces that render, one after another, exactly as the
 * whole text does, so that a streamed reply parses only its last piece again.
 * A cut falls only after a blank line outside fenced code, before a line that
 * can only open a new top-level block (a letter, "#" or a fence); texts with
 * link reference definitions, HTML blocks or indented fences, which can reach
 * across blank lines, stay whole.
 */
export function splitMarkdownBlocks(text: string): string[] {
  if (text.includes("]:")) return [text];
  const blocks: string[] = [];
  let blockStart = 0;
  let fence: { char: string; length: number } | null = null;
  let previousBlank = false;
  // The end of the last line that is not blank: a piece ends there, and the
  // blank lines go to the next piece, since an unclosed block at the end of a
  // text would keep them.
  let contentEnd = 0;
  // Lines end at a line feed, a carriage return, or both.
  const lineEnding = /\r\n|\r|\n/g;
  let lineStart = 0;
  while (lineStart < text.length) {
    const ending = lineEnding.exec(text);
    const line = text.slice(lineStart, ending ? ending.index : text.length);
    if (fence) {
      const close = FenceClose.exec(line);
      if (close && close[1][0] === fence.char && close[1].length >= fence.length) fence = null;
      previousBlank = false;
    } else {
      // An indented fence may sit in a list item, which a later line can close.
      if (HtmlBlockStart.test(line) || IndentedFence.test(line)) return [text];
      if (previousBlank && contentEnd > blockStart && SplitStart.test(line)) {
        blocks.push(text.slice(blockStart, contentEnd));
        blockStart = contentEnd;
      }
      const open = FenceOpen.exec(line);
      if (open && !(open[1][0] === "`" && open[2].includes("`"))) {
        fence = { char: open[1][0], length: open[1].length };
      }
      previousBlank = BlankLine.test(line);
    }
    if (!BlankLine.test(line)) contentEnd = lineStart + line.length;
    if (!ending) break;
    lineStart = lineEnding.lastIndex;
  }
  blocks.push(text.slice(blockStart));
  return blocks;
}

const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return <Markdown components={MarkdownComponents}>{text}</Markdown>;
});

export function MarkdownRenderer({ content }: { content: string }) {
  const blocks = useMemo(() => splitMarkdownBlocks(content), [content]);
  // Finished pieces keep their key and text, so only the last one renders
  // again; the line feed between pieces is the one the whole text would give.
  return blocks.map((block, index) => (
    <Fragment key={index}>
      {index > 0 && "\n"}
      <MarkdownBlock text={block} />
    </Fragment>
  ));
}
