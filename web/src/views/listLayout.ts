// The message list's layout upkeep. A block of rows away from the view is
// skipped by the engine and counts at the size it had when it was last laid
// out; that size goes stale when the list's width changes or rows move between
// blocks, and a stale block that comes back near the view at another size
// would move the rows in view. So the list lays every block out once after
// such a change (`data-measure` on the list, for one rendered frame), and
// where the engine does not anchor scrolling itself (WebKit), the first row in
// view is kept in place while blocks above it change size.

/** Milliseconds the width must hold before the blocks are laid out again (a window being resized changes it every frame). */
export const WidthSettleMs = 150;

/** Frames without movement after which the list stops looking at each frame. */
const StillFrames = 30;

/** The event that asks for every block to be laid out again at once. */
export const MeasureEvent = "zorvin-measure";

export interface ListLayoutDeps {
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  requestFrame(callback: () => void): unknown;
  cancelFrame(frame: unknown): void;
  /** Whether the engine keeps the rows in view in place by itself. */
  anchorsScrolling: boolean;
}

const defaultDeps = (): ListLayoutDeps => ({
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  requestFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (frame) => cancelAnimationFrame(frame as number),
  anchorsScrolling: typeof CSS !== "undefined" && typeof CSS.supports === "function" && CSS.supports("overflow-anchor", "auto"),
});

/** The list's blocks of rows: the children that hold rows. */
const isBlock = (node: Node): node is HTMLElement => node instanceof HTMLElement && node.hasAttribute("data-block");

/** The first of the elements (in document order) whose bottom is below `top`. */
function firstBelow(elements: ArrayLike<Element>, top: number): Element | null {
  let lo = 0;
  let hi = elements.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (elements[mid].getBoundingClientRect().bottom > top) hi = mid;
    else lo = mid + 1;
  }
  return lo < elements.length ? elements[lo] : null;
}

/** Starts the upkeep of a list element; returns its stop. */
export function followListLayout(
  list: HTMLElement,
  deps: ListLayoutDeps = defaultDeps(),
  /** Shows blocks held as empty boxes (see MessageList) that have come into view. */
  showHeld: (blocks: HTMLElement[]) => void = () => {},
): () => void {
  if (typeof ResizeObserver !== "function") return () => {};
  let width: number | null = null;
  let timer: unknown = null;
  let frame: unknown = null;

  function measure(): void {
    if (timer !== null) deps.clearTimer(timer);
    timer = null;
    if (frame !== null) deps.cancelFrame(frame);
    list.setAttribute("data-measure", "");
    // Laid out in the next rendered frame, where each block's size is also
    // remembered; skipped again from the frame after.
    frame = deps.requestFrame(() => {
      frame = deps.requestFrame(() => {
        frame = null;
        list.removeAttribute("data-measure");
      });
    });
  }
  // A block held as an empty box keeps the size it had at the old width too:
  // after a change of width the held blocks are shown and laid out as well,
  // and held again at their new size.
  function measureAll(): void {
    showHeld([...list.querySelectorAll<HTMLElement>("[data-held]")]);
    measure();
  }
  function measureLater(): void {
    if (timer !== null) deps.clearTimer(timer);
    timer = deps.setTimer(measureAll, WidthSettleMs);
  }

  // --- the first row in view, and how far below the list's top it was
  let anchor: { row: Element; offset: number } | null = null;
  function pickAnchor(): void {
    const top = list.getBoundingClientRect().top;
    const child = firstBelow(list.children, top);
    const row = child && isBlock(child) ? firstBelow(child.children, top) : child;
    anchor = row ? { row, offset: row.getBoundingClientRect().top - top } : null;
  }
  function keepAnchor(): void {
    if (anchor?.row.isConnected) {
      const moved = anchor.row.getBoundingClientRect().top - list.getBoundingClientRect().top - anchor.offset;
      if (Math.abs(moved) >= 1) list.scrollTop += moved;
    }
    pickAnchor();
  }

  const sizes = new ResizeObserver((entries) => {
    for (const entry of entries) {
      if (entry.target !== list) continue;
      const now = entry.contentRect.width;
      if (width !== null && now !== width) measureLater();
      width = now;
    }
    if (!deps.anchorsScrolling) keepAnchor();
  });
  sizes.observe(list);
  const watchBlocks = (nodes: Iterable<Node>) => {
    for (const node of nodes) if (isBlock(node)) sizes.observe(node);
  };
  watchBlocks(list.children);
  const children = new MutationObserver((records) => {
    for (const record of records) {
      watchBlocks(record.addedNodes);
      for (const node of record.removedNodes) if (isBlock(node)) sizes.unobserve(node);
    }
  });
  children.observe(list, { childList: true });

  // --- after a jump (Home, End, the scrollbar) the blocks now in view are
  // still skipped, and the engine would draw them only a frame or more later:
  // they are drawn in this frame, and left to the engine again once they are
  // a screen away from the view (handing one back in view skips it a frame).
  const shownNow = new Set<HTMLElement>();
  function drawInView(): void {
    const view = list.getBoundingClientRect();
    for (const block of shownNow) {
      const r = block.getBoundingClientRect();
      if (block.isConnected && r.bottom > view.top - view.height && r.top < view.bottom + view.height) continue;
      block.style.contentVisibility = "";
      shownNow.delete(block);
    }
    const children = list.children;
    const first = firstBelow(children, view.top);
    if (!first) return;
    const inView: HTMLElement[] = [];
    for (let i = Array.prototype.indexOf.call(children, first); i < children.length; i++) {
      const child = children[i];
      if (child.getBoundingClientRect().top >= view.bottom) break;
      if (isBlock(child)) inView.push(child);
    }
    const held = inView.filter((block) => block.hasAttribute("data-held"));
    if (held.length > 0) showHeld(held);
    for (const block of inView) {
      const row = block.firstElementChild;
      if (!row || shownNow.has(block) || row.checkVisibility?.({ contentVisibilityAuto: true }) !== false) continue;
      block.style.contentVisibility = "visible";
      shownNow.add(block);
    }
  }

  const onScroll = () => {
    drawInView();
    if (!deps.anchorsScrolling) pickAnchor();
  };
  list.addEventListener("scroll", onScroll, { passive: true });
  // A scroll event comes a frame after the engine has drawn the new place, so
  // from the input that starts a scroll on, the blocks in view are looked at
  // in each frame itself, until the list has been still for a while.
  let watching: unknown = null;
  let still = 0;
  let lastTop = -1;
  function watchFrame(): void {
    watching = deps.requestFrame(() => {
      drawInView();
      still = list.scrollTop === lastTop ? still + 1 : 0;
      lastTop = list.scrollTop;
      if (still < StillFrames) watchFrame();
      else watching = null;
    });
  }
  const onInput = () => {
    still = 0;
    if (watching === null) watchFrame();
  };
  const Inputs = ["keydown", "wheel", "pointerdown", "pointermove"] as const;
  for (const type of Inputs) list.addEventListener(type, onInput, { passive: true });
  list.addEventListener(MeasureEvent, measure);
  // The first rows come with the scroll to the end.
  list.addEventListener(MeasureEvent, onInput);
  const fonts = typeof document !== "undefined" ? document.fonts : undefined;
  fonts?.addEventListener?.("loadingdone", measureLater);

  return () => {
    sizes.disconnect();
    children.disconnect();
    list.removeEventListener("scroll", onScroll);
    for (const type of Inputs) list.removeEventListener(type, onInput);
    if (watching !== null) deps.cancelFrame(watching);
    list.removeEventListener(MeasureEvent, measure);
    list.removeEventListener(MeasureEvent, onInput);
    fonts?.removeEventListener?.("loadingdone", measureLater);
    if (timer !== null) deps.clearTimer(timer);
    if (frame !== null) deps.cancelFrame(frame);
    list.removeAttribute("data-measure");
  };
}
