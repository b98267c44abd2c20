import { createEffect, createSignal, getOwner, on, onCleanup } from "solid-js";
import { currentRoute } from "../nav/router";
import { drawerOpen, setDrawerOpen } from "../prefs/prefs";

// The rail and the open drawer as the frame's style sheets draw them, borders included.
export const RAIL_WIDTH_PX = 60;
export const DRAWER_WIDTH_PX = 285;

const [windowWidth, setWindowWidth] = createSignal(
  typeof window === "undefined" ? 0 : window.innerWidth,
);
export { windowWidth };

type Claim = { owner: object; px: number };
const [claim, setClaim] = createSignal<Claim | null>(null);

/** The width the current screen needs beside the rail and the drawer; 0 when it needs none. */
export const screenNeed = (): number => claim()?.px ?? 0;

// Shown over the stage although the screen has no room for it: the learner asked for it.
const [drawerPeek, setDrawerPeek] = createSignal(false);

/** The open drawer leaves the current screen the width it needs. */
export const drawerFits = (): boolean =>
  windowWidth() - RAIL_WIDTH_PX - DRAWER_WIDTH_PX >= screenNeed();

/** The drawer is on screen: beside the stage where it fits, over it where it was asked for. */
export const drawerShown = (): boolean =>
  drawerOpen() ? drawerFits() || drawerPeek() : false;

/** The drawer lies over the stage instead of beside it. */
export const drawerOverlays = (): boolean => drawerShown() && !drawerFits();

/**
 * Shows or hides the drawer. A drawer that yields its room to the screen stays open in the
 * preference and comes back beside the stage once the window has room; asked for meanwhile, it
 * lies over the stage until it is hidden again or another screen opens.
 */
export function toggleDrawer(): void {
  if (drawerShown()) {
    if (drawerFits()) setDrawerOpen(false);
    setDrawerPeek(false);
    return;
  }
  setDrawerOpen(true);
  setDrawerPeek(!drawerFits());
}

/** Inside a screen: keeps `need()` px of width for it while it lives. */
export function claimRoom(need: () => number): void {
  const owner = {};
  createEffect(() => setClaim({ owner, px: need() }));
  onCleanup(() => {
    // The next screen may have made its claim already.
    if (claim()?.owner === owner) setClaim(null);
  });
}

/** The shell's part: follows the window's width, and a new screen ends a drawer asked over it. */
export function trackRoom(): void {
  const onResize = () => setWindowWidth(window.innerWidth);
  onResize();
  window.addEventListener("resize", onResize);
  createEffect(on(currentRoute, () => setDrawerPeek(false), { defer: true }));
  if (getOwner())
    onCleanup(() => window.removeEventListener("resize", onResize));
}
