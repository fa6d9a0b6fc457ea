import { useEffect, type RefObject } from "react";

const Tabbable = 'a[href], button:not(:disabled), input:not(:disabled), [tabindex]:not([tabindex="-1"])';

// Held panels, newest last: only the top one steers Tab, so a dialog opened
// over the drawer keeps the keyboard to itself.
const holds: RefObject<HTMLElement | null>[] = [];

/**
 * Keeps the keyboard in a modal panel while `active`: `first` takes the focus
 * when the hold starts, Tab and Shift+Tab go round inside the panel, and when
 * the hold ends the focus goes to `returnTo`, or else back to the control that
 * had it before, if that is still on the page and shown.
 */
export function useFocusHold(
  panel: RefObject<HTMLElement | null>,
  first: RefObject<HTMLElement | null>,
  { active = true, returnTo }: { active?: boolean; returnTo?: RefObject<HTMLElement | null> } = {},
) {
  useEffect(() => {
    if (!active) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    holds.push(panel);
    first.current?.focus();

    function onKeyDown(event: KeyboardEvent) {
      if (event.key !== "Tab" || !panel.current || holds[holds.length - 1] !== panel) return;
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
      holds.splice(holds.lastIndexOf(panel), 1);
      const target = returnTo?.current ?? opener;
      // A target hidden by now (☰ once the window is wide) would drop the focus to the body anyway.
      if (target?.isConnected && target.getClientRects().length > 0) target.focus();
    };
  }, [active, panel, first, returnTo]);
}
