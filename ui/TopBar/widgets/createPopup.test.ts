import { createRoot } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createPopup, type Popup } from "./createPopup";

function press(target: EventTarget, type = "pointerdown") {
  target.dispatchEvent(new Event(type, { bubbles: true, cancelable: true }));
}

function mount(): {
  popup: Popup;
  inside: HTMLElement;
  outside: HTMLElement;
  dispose: () => void;
} {
  const inside = document.createElement("div");
  const child = document.createElement("button");
  inside.append(child);
  const outside = document.createElement("div");
  document.body.append(inside, outside);
  return createRoot((dispose) => {
    const popup = createPopup();
    popup.ref(inside);
    return { popup, inside: child, outside, dispose };
  });
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("createPopup", () => {
  it("starts closed and toggles", () => {
    const { popup, dispose } = mount();
    expect(popup.open()).toBe(false);
    popup.toggle();
    expect(popup.open()).toBe(true);
    popup.toggle();
    expect(popup.open()).toBe(false);
    dispose();
  });

  it("closes on a press outside, not on one inside", () => {
    const { popup, inside, outside, dispose } = mount();
    popup.setOpen(true);
    press(inside);
    expect(popup.open()).toBe(true);
    press(outside);
    expect(popup.open()).toBe(false);
    dispose();
  });

  it("sees the press in the capture phase, before a child stops it", () => {
    const { popup, outside, dispose } = mount();
    outside.addEventListener("pointerdown", (event) => event.stopPropagation());
    popup.setOpen(true);
    press(outside);
    expect(popup.open()).toBe(false);
    dispose();
  });

  it("closes on Escape only", () => {
    const { popup, dispose } = mount();
    popup.setOpen(true);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    expect(popup.open()).toBe(true);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(popup.open()).toBe(false);
    dispose();
  });

  it("listens only while open, and not after disposal", () => {
    const add = vi.spyOn(document, "addEventListener");
    const remove = vi.spyOn(document, "removeEventListener");
    const { popup, dispose } = mount();
    expect(add).not.toHaveBeenCalled();
    popup.setOpen(true);
    expect(add).toHaveBeenCalledTimes(2);
    popup.setOpen(false);
    expect(remove).toHaveBeenCalledTimes(2);
    popup.setOpen(true);
    dispose();
    expect(remove).toHaveBeenCalledTimes(4);
  });
});
