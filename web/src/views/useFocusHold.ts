import { useEffect, useRef, type RefObject } from "react";

const Tabbable = 'a[href], button:not(:disabled), input:not(:disabled), [tabindex]:not([tabindex="-1"])';

type Ref = RefObject<HTMLElement | null>;
interface Hold {
  panel: Ref;
  first: Ref;
}

// Held panels, the topmost last. Overlays stack in document order (the dialog
// comes after the drawer), so that order is kept whichever hold starts first:
// only the top one takes and steers the focus.
const holds: Hold[] = [];

/** Adds a hold in its place; true when it is the top one. */
function addHold(hold: Hold): boolean {
  const precedes = (other: Hold) =>
    !!other.panel.current &&
    !!hold.panel.current &&
    !!(other.panel.current.compareDocumentPosition(hold.panel.current) & Node.DOCUMENT_POSITION_FOLLOWING);
  let at = holds.length;
  while (at > 0 && !precedes(holds[at - 1])) at--;
  holds.splice(at, 0, hold);
  return at === holds.length - 1;
}

// The Tab key, with or without Shift. WebKitGTK names Shift+Tab (the
// ISO_Left_Tab key of X) "Unidentified", though its code is "Tab".
const isTab = (event: KeyboardEvent) => event.key === "Tab" || (event.key === "Unidentified" && event.code === "Tab");

/**
 * Keeps the keyboard in a modal panel while `active`: `first` takes the focus
 * when the hold starts, Tab and Shift+Tab go round inside the panel, Escape
 * calls `onEscape` of the top panel only (so the one in front closes first),
 * and when the hold ends the focus goes to `returnTo`, or else back to the
 * control that had it before, if that is still on the page and shown.
 */
export function useFocusHold(
  panel: Ref,
  first: Ref,
  { active = true, returnTo, onEscape }: { active?: boolean; returnTo?: Ref; onEscape?: () => void } = {},
) {
  // The latest callback, without starting the hold again when it changes.
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    if (!active) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const hold: Hold = { panel, first };
    if (addHold(hold)) first.current?.focus();

    function onKeyDown(event: KeyboardEvent) {
      if (!panel.current || holds.at(-1) !== hold) return;
      if (event.key === "Escape" && !event.isComposing) {
        if (!escape.current) return;
        event.preventDefault();
        event.stopPropagation();
        escape.current();
        return;
      }
      if (!isTab(event)) return;
      // The layout can stop showing the panel as modal before the page hears
      // of it (a media query's change comes with a later frame): a panel
      // whose first stop is hidden by now holds nothing.
      if (!first.current || first.current.getClientRects().length === 0) return;
      const stops = [...panel.current.querySelectorAll<HTMLElement>(Tabbable)].filter((e) => e.getClientRects().length > 0);
      if (stops.length === 0) return;
      const firstStop = stops[0];
      const lastStop = stops[stops.length - 1];
      const focused = document.activeElement;
      const inside = focused instanceof Node && panel.current.contains(focused);
      if (!inside || (event.shiftKey ? focused === firstStop : focused === lastStop)) {
        event.preventDefault();
        (event.shiftKey ? lastStop : firstStop).focus();
      }
    }
    document.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      const wasTop = holds.at(-1) === hold;
      holds.splice(holds.indexOf(hold), 1);
      if (!wasTop) return; // the focus is another panel's
      let target = returnTo?.current ?? opener;
      // A panel still held under this one keeps the focus in it.
      const under = holds.at(-1);
      if (under && !(target && under.panel.current?.contains(target))) target = under.first.current;
      // A target hidden by now (☰ once the window is wide) would drop the focus to the body anyway.
      if (target?.isConnected && target.getClientRects().length > 0) target.focus();
    };
  }, [active, panel, first, returnTo]);
}
