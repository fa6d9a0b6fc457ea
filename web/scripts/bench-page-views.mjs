// Benchmark of the chat views in Chromium: a reply of 2,048 pieces streamed at
// 2,000 pieces a second into a conversation of 200 earlier messages and into
// one of 10,000, against the same stream appended to a plain element in the
// same run; 200 keys typed into the input bar below the conversation of
// 10,000, against typing into a plain field; and a stored reply of 100,000
// characters without a blank, against the same characters as words. Prints
// "name: value" lines with the targets beside them; the figures are
// wall-clock times that a loaded machine stretches, so a missed
// target is reported, and the run fails only when it cannot measure.
import { createServer } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const OutDir = fileURLToPath(new URL("../../out", import.meta.url));
const Pieces = 2048;
const PiecesPerSecond = 2000;
const EarlierMessages = 200;
const LongConversation = 10_000;
const EndMarker = "END-OF-REPLY";
const TargetLongestTaskMs = 50;
const TargetFinalTextFrames = 1;
const LongRunChars = 100_000;
const TargetLongRunRatio = 2;
// A frame's cost is that of the bubble that changed, whatever the length of
// the conversation.
const TargetStreamTaskRatio = 1.2;
const TargetLongStreamFps = 50;
const TargetLongStreamTaskMs = 50;
// Typing into the input bar with a long conversation above it.
const TypedKeys = 200;
const TargetTypingMsPerKey = 16;

// --- the reply: words with some Markdown, as a model writes it
function replyPieces() {
  const pieces = [];
  for (let i = 0; i < Pieces - 1; i++) {
    if (i % 256 === 0) pieces.push(`\n\n## Section ${i / 256 + 1}\n\n`);
    else if (i % 64 === 0) pieces.push("\n\n");
    else if (i % 97 === 0) pieces.push(`**bold ${i}** `);
    else if (i % 89 === 0) pieces.push(`\`code${i}\` `);
    else pieces.push(`word${i} `);
  }
  pieces.push(EndMarker);
  return pieces;
}
const sse = (text) => `data: ${JSON.stringify({ type: "content_block_delta", delta: { type: "text_delta", text } })}\n\n`;

function earlierHistory(count) {
  const messages = [];
  for (let i = 0; i < count; i++) {
    const user = i % 2 === 0;
    messages.push({
      id: `msg-${1700000000000 + i}${user ? "" : "-ai"}`,
      content: user
        ? `Question ${i}: how does part ${i} work?`
        : `## Answer ${i}\n\nPart ${i} works **well**:\n\n- point one\n- point two\n\nUse \`tool ${i}\` and read [more](https://example.com/${i}).`,
      role: user ? "user" : "assistant",
      timestamp: new Date(1700000000000 + i * 1000).toISOString(),
      ...(user ? { metadata: { source: "text" } } : {}),
    });
  }
  return messages;
}

const BaselinePage = `<!doctype html><html><head><meta charset="utf-8"><title>baseline</title></head>
<body><input id="typing"><div id="out"></div><script type="module">
const out = document.getElementById("out");
await new Promise((resolve) => (window.__benchGo = resolve));
const response = await fetch("/api/chat", { method: "POST", body: "{}" });
const reader = response.body.getReader();
const decoder = new TextDecoder();
let carry = "";
for (;;) {
  const { done, value } = await reader.read();
  if (done) break;
  const lines = (carry + decoder.decode(value, { stream: true })).split("\\n");
  carry = lines.pop();
  for (const line of lines) {
    if (!line.startsWith("data: ")) continue;
    out.append(JSON.parse(line.slice(6)).delta.text);
  }
}
</script></body></html>`;

// --- a static server over the export, with the paced relay stream
const MediaTypes = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
function startServer() {
  const pieces = replyPieces();
  const server = createServer((request, response) => {
    const urlPath = new URL(request.url, "http://x").pathname;
    if (urlPath === "/api/chat") {
      request.resume();
      response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
      const started = performance.now();
      let sent = 0;
      const timer = setInterval(() => {
        const due = Math.min(pieces.length, Math.floor(((performance.now() - started) / 1000) * PiecesPerSecond) + 1);
        if (due > sent) response.write(pieces.slice(sent, due).map(sse).join(""));
        sent = due;
        if (sent === pieces.length) {
          clearInterval(timer);
          response.end();
        }
      }, 2);
      return;
    }
    if (urlPath === "/__baseline") {
      response.writeHead(200, { "Content-Type": "text/html" });
      return response.end(BaselinePage);
    }
    let file = path.join(OutDir, path.normalize(urlPath));
    if (!file.startsWith(OutDir) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(OutDir, "index.html");
    response.writeHead(200, { "Content-Type": MediaTypes[path.extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// --- in the page: when the reply's bytes arrive, the frames while they stream,
// and the frame in which the final text reaches the document
function instrument(endMarker) {
  // The last byte is that of the chunk that carries the end marker (the
  // reply's last piece); the stream's close may come later.
  const bench = { firstByte: 0, lastByte: 0, streamFrames: 0, finalText: 0, finalTextFrames: 0 };
  window.__bench = bench;
  const decoder = new TextDecoder();
  let frame = 0;
  let frameAtLastByte = 0;
  // True from a frame's animation callbacks until its rendering is done: a
  // change made then is painted in that frame.
  let inFrame = false;
  const tick = () => {
    frame++;
    if (!bench.lastByte) bench.streamFrames++;
    inFrame = true;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => (inFrame = false);
    channel.port2.postMessage(0);
    if (!bench.finalText) requestAnimationFrame(tick);
  };
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const response = await realFetch(input, init);
    if (!String(input).endsWith("/api/chat") || !response.body) return response;
    const timed = response.body.pipeThrough(
      new TransformStream({
        transform(chunk, controller) {
          const now = performance.now();
          if (!bench.firstByte) {
            bench.firstByte = now;
            performance.mark("bench-start");
            requestAnimationFrame(tick);
          }
          if (!bench.lastByte && decoder.decode(chunk, { stream: true }).includes(endMarker)) {
            bench.lastByte = now;
            frameAtLastByte = frame;
          }
          controller.enqueue(chunk);
        },
      }),
    );
    return new Response(timed, { status: response.status, headers: response.headers });
  };
  // Only the changed nodes are read: reading the whole document's text would
  // cost the page in proportion to the conversation.
  const shows = (record) =>
    record.type === "characterData"
      ? record.target.data.includes(endMarker)
      : [...record.addedNodes].some((node) => node.textContent?.includes(endMarker));
  new MutationObserver((records) => {
    if (bench.finalText || !bench.lastByte) return;
    if (records.some(shows)) {
      bench.finalText = performance.now();
      bench.finalTextFrames = frame - frameAtLastByte + (inFrame ? 0 : 1);
      performance.mark("bench-end");
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

/** The longest main-thread task while the reply streams: its wall time, and
 * the thread's own CPU time in it (which other load on the machine inflates less). */
function longestTask(trace) {
  const events = JSON.parse(trace.toString("utf8")).traceEvents ?? [];
  const start = events.find((e) => e.name === "bench-start");
  const end = events.find((e) => e.name === "bench-end");
  if (!start || !end) throw new Error("trace lacks the benchmark's marks");
  const main = events.find((e) => e.name === "thread_name" && e.pid === start.pid && e.args?.name === "CrRendererMain");
  let wall = 0;
  let cpu = 0;
  for (const e of events) {
    if (e.name !== "RunTask" || e.ph !== "X" || e.pid !== start.pid || (main && e.tid !== main.tid)) continue;
    if (e.ts + e.dur < start.ts || e.ts > end.ts) continue;
    wall = Math.max(wall, e.dur / 1000);
    cpu = Math.max(cpu, (e.tdur ?? e.dur) / 1000);
  }
  return { wall, cpu };
}

/** The stored history the page reads at its start. */
const storeHistory = (page, history) =>
  page.addInitScript((text) => localStorage.setItem("zorvin:history", text), JSON.stringify(history));
/** The plain element's page, once its script waits for the start. */
const baselineReady = (page) => page.waitForFunction(() => typeof window.__benchGo === "function");

async function measure(browser, url, setup) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(instrument, EndMarker);
  const page = await context.newPage();
  if (setup.history) await storeHistory(page, setup.history);
  await page.goto(url);
  if (setup.ready) await setup.ready(page);
  await browser.startTracing(page, {
    categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink.user_timing", "toplevel"],
  });
  if (setup.start) await setup.start(page);
  await page.waitForFunction(() => window.__bench.finalText > 0, null, { timeout: 60_000, polling: 100 });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
  const trace = await browser.stopTracing();
  const bench = await page.evaluate(() => window.__bench);
  // A history write that failed (storage full) would make the frames look cheap.
  // A costly write is held back for a while, so the last one may still be due.
  if (setup.history) {
    await page
      .waitForFunction((marker) => localStorage.getItem("zorvin:history")?.includes(marker), EndMarker, { timeout: 10_000, polling: 100 })
      .catch(() => {
        throw new Error("the streamed reply was not stored");
      });
  }
  await context.close();
  const streamSeconds = (bench.lastByte - bench.firstByte) / 1000;
  const longest = longestTask(trace);
  return {
    longestTaskMs: longest.wall,
    longestTaskCpuMs: longest.cpu,
    fps: bench.streamFrames / streamSeconds,
    finalTextMs: bench.finalText - bench.lastByte,
    finalTextFrames: bench.finalTextFrames,
    streamSeconds,
  };
}

// --- a stored reply with one long run of characters: the hex dump of zeroed
// memory, the hardest case for the line breaker (a run of one character has
// no point inside that the typeface's kerning leaves safe to break at),
// against the same text with every eighth character a blank
function longRunTexts() {
  const run = `Dump: ${"0".repeat(LongRunChars)}`;
  return { run, words: run.replace(/(.{7})./g, "$1 ") };
}

/** Milliseconds from the start of the page's load to the end of the frame
 * that first shows the stored reply's bubble. */
async function showStoredReply(browser, url, content) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript((history) => {
    localStorage.setItem("zorvin:history", history);
    new MutationObserver((_, observer) => {
      if (!document.querySelector(".zorvin-message-ai")) return;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__shownAt = performance.now())));
    }).observe(document, { subtree: true, childList: true });
  }, JSON.stringify([{ id: "msg-1700000000000-ai", content, role: "assistant", timestamp: new Date(1700000000000).toISOString() }]));
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.__shownAt > 0, null, { timeout: 300_000, polling: 100 });
  const shownAt = await page.evaluate(() => window.__shownAt);
  await context.close();
  return shownAt;
}

/** The page's main-thread time per key, in milliseconds, for keys typed into
 * `selector`: every task of the page's main thread from the first key to the
 * frame after the last, divided by the keys. */
async function typingMsPerKey(browser, url, setup) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (setup.history) await storeHistory(page, setup.history);
  await page.goto(url);
  if (setup.ready) await setup.ready(page);
  await page.focus(setup.selector);
  await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "toplevel"] });
  const text = "the quick brown fox jumps over the lazy dog ".repeat(5).slice(0, TypedKeys);
  for (const key of text) await page.keyboard.press(key === " " ? "Space" : key);
  await page.waitForFunction(([selector, length]) => document.querySelector(selector).value.length === length, [setup.selector, TypedKeys]);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
  const events = JSON.parse((await browser.stopTracing()).toString("utf8")).traceEvents ?? [];
  await context.close();
  // The page's renderer: the main thread with the most work.
  const busyByThread = new Map();
  const mains = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  for (const e of events) {
    const thread = `${e.pid}:${e.tid}`;
    if (e.name === "RunTask" && e.ph === "X" && mains.has(thread)) busyByThread.set(thread, (busyByThread.get(thread) ?? 0) + e.dur / 1000);
  }
  if (busyByThread.size === 0) throw new Error("trace lacks the page's main thread");
  const busy = Math.max(...busyByThread.values());
  return busy / TypedKeys;
}

const server = await startServer();
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-sync"],
});
// Each figure is the median of its runs, page and plain element taking turns,
// so that a task stretched by other load on the machine moves neither side.
// The longest task of a short run is one task out of some sixty, so the
// stream after 200 messages and the plain element take more turns.
const StreamRuns = 5;
const ShortStreamRuns = 9;
const ShowRuns = 3;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
let status = 0;
try {
  const conversation = (count) => ({
    history: earlierHistory(count),
    // The last stored message shown, then a second for the page to settle
    // (the rows far from the view are let go after the first layout).
    ready: async (page) => {
      await page.waitForFunction(
        (last) => [...document.querySelectorAll(".zorvin-message-ai h2")].at(-1)?.textContent === last,
        `Answer ${count - 1}`,
        { timeout: 300_000, polling: 200 },
      );
      await page.waitForTimeout(1000);
    },
    start: async (page) => {
      await page.getByPlaceholder("Type your message or use voice input...").fill("go");
      await page.keyboard.press("Enter");
    },
  });
  const views = [];
  const long = [];
  const baseline = [];
  for (let run = 0; run < ShortStreamRuns; run++) {
    views.push(await measure(browser, origin + "/", conversation(EarlierMessages)));
    baseline.push(
      await measure(browser, origin + "/__baseline", {
        ready: baselineReady,
        start: (page) => page.evaluate(() => window.__benchGo()),
      }),
    );
    if (run < StreamRuns) long.push(await measure(browser, origin + "/", conversation(LongConversation)));
  }
  const figure = (runs, key) => median(runs.map((r) => r[key]));
  const lines = {
    page_views_longest_task_ms: figure(views, "longestTaskMs"),
    page_views_baseline_longest_task_ms: figure(baseline, "longestTaskMs"),
    page_views_longest_task_cpu_ms: figure(views, "longestTaskCpuMs"),
    page_views_baseline_longest_task_cpu_ms: figure(baseline, "longestTaskCpuMs"),
    page_views_frame_rate_fps: figure(views, "fps"),
    page_views_baseline_frame_rate_fps: figure(baseline, "fps"),
    page_views_final_text_frames: figure(views, "finalTextFrames"),
    page_views_baseline_final_text_frames: figure(baseline, "finalTextFrames"),
    page_views_final_text_delay_ms: figure(views, "finalTextMs"),
    page_views_baseline_final_text_delay_ms: figure(baseline, "finalTextMs"),
    page_views_stream_seconds: figure(views, "streamSeconds"),
  };
  for (const [name, value] of Object.entries(lines)) console.log(`${name}: ${value.toFixed(2)}`);
  console.log(`page_views_longest_task_cpu_ratio: ${(lines.page_views_longest_task_cpu_ms / lines.page_views_baseline_longest_task_cpu_ms).toFixed(2)}`);
  console.log(`page_views_longest_task_ratio: ${(lines.page_views_longest_task_ms / lines.page_views_baseline_longest_task_ms).toFixed(2)}`);
  console.log(`page_views_frame_rate_ratio: ${(lines.page_views_frame_rate_fps / lines.page_views_baseline_frame_rate_fps).toFixed(2)}`);

  const stream = {
    ratio200: lines.page_views_longest_task_ms / lines.page_views_baseline_longest_task_ms,
    fps10000: figure(long, "fps"),
    task10000: figure(long, "longestTaskMs"),
  };
  console.log(`page_stream_200_longest_task_ratio: ${stream.ratio200.toFixed(2)} (target <= ${TargetStreamTaskRatio})`);
  console.log(`page_stream_10000_fps: ${stream.fps10000.toFixed(2)} (target >= ${TargetLongStreamFps}; baseline ${lines.page_views_baseline_frame_rate_fps.toFixed(2)})`);
  console.log(`page_stream_10000_longest_task_ms: ${stream.task10000.toFixed(2)} (target <= ${TargetLongStreamTaskMs}; baseline ${lines.page_views_baseline_longest_task_ms.toFixed(2)})`);
  console.log(`page_stream_10000_longest_task_cpu_ms: ${figure(long, "longestTaskCpuMs").toFixed(2)}`);
  console.log(`page_stream_10000_longest_task_ratio: ${(stream.task10000 / lines.page_views_baseline_longest_task_ms).toFixed(2)}`);
  console.log(`page_stream_10000_final_text_frames: ${figure(long, "finalTextFrames").toFixed(2)}`);

  const typing = [];
  const typingBaseline = [];
  for (let run = 0; run < ShowRuns; run++) {
    typing.push(
      await typingMsPerKey(browser, origin + "/", { ...conversation(LongConversation), selector: 'input[placeholder="Type your message or use voice input..."]' }),
    );
    typingBaseline.push(
      await typingMsPerKey(browser, origin + "/__baseline", {
        ready: baselineReady,
        selector: "#typing",
      }),
    );
  }
  const typingMs = median(typing);
  console.log(`page_typing_10000_ms_per_key: ${typingMs.toFixed(2)} (target <= ${TargetTypingMsPerKey}; baseline ${median(typingBaseline).toFixed(2)})`);
  console.log(`page_typing_10000_ratio: ${(typingMs / median(typingBaseline)).toFixed(2)}`);

  const texts = longRunTexts();
  const longRun = [];
  const words = [];
  for (let run = 0; run < ShowRuns; run++) {
    longRun.push(await showStoredReply(browser, origin + "/", texts.run));
    words.push(await showStoredReply(browser, origin + "/", texts.words));
  }
  const longRunRatio = median(longRun) / median(words);
  console.log(`page_views_long_run_show_ms: ${median(longRun).toFixed(2)}`);
  console.log(`page_views_long_run_baseline_words_show_ms: ${median(words).toFixed(2)}`);
  console.log(`page_views_long_run_ratio: ${longRunRatio.toFixed(2)}`);

  const met =
    lines.page_views_longest_task_ms <= TargetLongestTaskMs &&
    lines.page_views_final_text_frames <= TargetFinalTextFrames &&
    longRunRatio <= TargetLongRunRatio &&
    stream.ratio200 <= TargetStreamTaskRatio &&
    stream.fps10000 >= TargetLongStreamFps &&
    stream.task10000 <= TargetLongStreamTaskMs &&
    typingMs <= TargetTypingMsPerKey;
  console.log(`page_views_longest_task_ms_target: ${TargetLongestTaskMs}`);
  console.log(`page_views_final_text_frames_target: ${TargetFinalTextFrames}`);
  console.log(`page_views_long_run_ratio_target: ${TargetLongRunRatio}`);
  console.log(`page_views_targets_met: ${met ? 1 : 0}`);
} catch (err) {
  console.error(`page-views: ${err instanceof Error ? err.stack : err}`);
  status = 1;
} finally {
  await browser.close();
  server.close();
}
process.exit(status);
