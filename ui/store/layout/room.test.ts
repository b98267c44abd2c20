import { createRoot } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { drawerOpen, setDrawerOpen } from "../prefs/prefs";
import { navigate } from "../nav/router";
import {
  claimRoom,
  drawerOverlays,
  drawerShown,
  screenNeed,
  toggleDrawer,
  trackRoom,
} from "./room";

function atWidth(width: number): () => void {
  return createRoot((dispose) => {
    Object.defineProperty(window, "innerWidth", {
      value: width,
      configurable: true,
    });
    trackRoom();
    return dispose;
  });
}

function screenClaiming(px: number): () => void {
  return createRoot((dispose) => {
    claimRoom(() => px);
    return dispose;
  });
}

afterEach(() => {
  setDrawerOpen(true);
});

describe("the drawer and the screen's room", () => {
  // Rail 60 + drawer 285 leave 655 of 1000 px, 975 of 1320 px.
  it.each([
    ["a screen that fits beside it", 1000, 655, true, false],
    ["a screen that needs more", 1000, 656, false, false],
    ["the same screen in a wider window", 1320, 820, true, false],
  ])("%s", (_name, width, need, shown, overlays) => {
    const stop = atWidth(width);
    const release = screenClaiming(need);
    expect(drawerOpen()).toBe(true);
    expect(drawerShown()).toBe(shown);
    expect(drawerOverlays()).toBe(overlays);
    release();
    expect(screenNeed()).toBe(0);
    expect(drawerShown()).toBe(true);
    stop();
  });

  it("asked for without room, lies over the stage until hidden or another screen opens", () => {
    const stop = atWidth(1000);
    const release = screenClaiming(820);
    expect(drawerShown()).toBe(false);
    toggleDrawer();
    expect([drawerShown(), drawerOverlays(), drawerOpen()]).toEqual([
      true,
      true,
      true,
    ]);
    // Hidden again, it stays open for when the room comes back.
    toggleDrawer();
    expect([drawerShown(), drawerOpen()]).toEqual([false, true]);
    toggleDrawer();
    navigate({ name: "library" });
    expect(drawerShown()).toBe(false);
    release();
    expect(drawerShown()).toBe(true);
    // With room, the toggle is the preference itself.
    toggleDrawer();
    expect([drawerShown(), drawerOpen()]).toEqual([false, false]);
    stop();
  });

  it("keeps the next screen's claim when the one before goes later", () => {
    const first = screenClaiming(900);
    const second = screenClaiming(500);
    first();
    expect(screenNeed()).toBe(500);
    second();
    expect(screenNeed()).toBe(0);
  });
});
