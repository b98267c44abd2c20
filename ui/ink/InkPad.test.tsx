import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { inkSize, setInkSize, setInkWidth } from "../store";
import { EMPTY_TEXT, InkPad, type InkPadHandle } from "./InkPad";
import { drag, type Pointer } from "./pointer.fixture";

function mount(options: { open?: boolean; attention?: boolean } = {}) {
  const [open, setOpen] = createSignal(options.open ?? true);
  const counts: number[] = [];
  let handle!: InkPadHandle;
  render(() => (
    <InkPad
      open={open()}
      onToggle={() => setOpen(!open())}
      attention={options.attention}
      onChange={(count) => counts.push(count)}
      ref={(h) => (handle = h)}
    />
  ));
  return { counts, handle: () => handle, setOpen };
}

const board = () => document.querySelector(".ink-live")!;
const button = (name: string) =>
  screen.getByRole("button", { name }) as HTMLButtonElement;

const stroke = (from: [number, number], to: [number, number], p?: Pointer) =>
  drag(board(), from, to, p);

function key(key: string, extra: KeyboardEventInit = {}, target?: Element) {
  fireEvent.keyDown(target ?? document.body, { key, bubbles: true, ...extra });
}

beforeEach(() => {
  localStorage.clear();
  setInkSize(4);
  setInkWidth(460);
});

afterEach(() => cleanup());

describe("InkPad", () => {
  it("a stroke is counted, enables clear and hides the empty text", () => {
    const { counts, handle } = mount();
    expect(screen.getByText(EMPTY_TEXT)).toBeTruthy();
    expect(button("Limpar quadro (Shift+Del)").disabled).toBe(true);
    expect(handle().isEmpty()).toBe(true);
    expect(handle().exportPng()).toBeNull();
    stroke([10, 10], [80, 40]);
    expect(counts).toEqual([1]);
    expect(handle().isEmpty()).toBe(false);
    expect(button("Limpar quadro (Shift+Del)").disabled).toBe(false);
    expect(screen.queryByText(EMPTY_TEXT)).toBeNull();
  });

  it("a single tap commits a dot", () => {
    const { counts } = mount();
    const init = { pointerId: 1, pointerType: "mouse", button: 0, buttons: 1 };
    fireEvent.pointerDown(board(), { ...init, clientX: 5, clientY: 5 });
    fireEvent.pointerUp(board(), { ...init, clientX: 5, clientY: 5 });
    expect(counts).toEqual([1]);
  });

  it("clear is undoable, and on an empty pad pushes nothing", () => {
    const { counts, handle } = mount();
    handle().clear();
    expect(counts).toEqual([]);
    expect(button("Desfazer (Ctrl+Z)").disabled).toBe(true);
    stroke([10, 10], [20, 20]);
    stroke([30, 30], [40, 40]);
    handle().clear();
    expect(handle().isEmpty()).toBe(true);
    key("z", { ctrlKey: true });
    expect(counts).toEqual([1, 2, 0, 2]);
    key("Z", { ctrlKey: true, shiftKey: true });
    expect(counts.at(-1)).toBe(0);
    key("y", { ctrlKey: true });
    expect(counts.at(-1)).toBe(0);
    key("z", { ctrlKey: true });
    expect(counts.at(-1)).toBe(2);
  });

  it("keys do nothing while closed, in a text field, or once the window claimed them", () => {
    const { counts, setOpen } = mount();
    stroke([10, 10], [20, 20]);
    const field = document.createElement("textarea");
    document.body.append(field);
    key("z", { ctrlKey: true }, field);
    const claim = (event: KeyboardEvent) => event.preventDefault();
    document.addEventListener("keydown", claim);
    key("z", { ctrlKey: true });
    document.removeEventListener("keydown", claim);
    setOpen(false);
    key("z", { ctrlKey: true });
    key("Delete", { shiftKey: true });
    expect(counts).toEqual([1]);
    setOpen(true);
    key("Delete", { shiftKey: true });
    expect(counts).toEqual([1, 0]);
    field.remove();
  });

  it("E goes back to the tool before it; a colour leaves the eraser for the pen", () => {
    mount();
    const pressed = (name: string) =>
      button(name).getAttribute("aria-pressed") === "true";
    key("m");
    key("e");
    expect(pressed("Borracha (E)")).toBe(true);
    key("e");
    expect(pressed("Marca-texto (M)")).toBe(true);
    key("e");
    key("3");
    expect(pressed("Caneta (P ou B)")).toBe(true);
    expect(pressed("Vermelho (3)")).toBe(true);
  });

  it("[ and ] step through the widths and stop at the ends", () => {
    mount();
    key("]");
    key("]", { repeat: true });
    expect(inkSize()).toBe(7);
    key("[");
    key("[");
    key("[");
    expect(inkSize()).toBe(2.5);
  });

  it("the eraser removes what it crosses, and one undo brings it all back", () => {
    const { counts } = mount();
    stroke([10, 10], [10, 10]);
    stroke([40, 10], [40, 10]);
    key("e");
    stroke([10, 10], [40, 10]);
    expect(counts).toEqual([1, 2, 1, 0]);
    key("z", { ctrlKey: true });
    expect(counts.at(-1)).toBe(2);
  });

  it("after a pen stroke a finger pans; the right button does nothing", () => {
    const { counts } = mount();
    stroke([10, 10], [20, 20], { pointerType: "pen" });
    stroke([10, 10], [60, 60], { pointerType: "touch" });
    stroke([10, 10], [60, 60], { button: 2, buttons: 2 });
    expect(counts).toEqual([1]);
  });

  it("the handle toggles, shows attention while closed, and its title follows", () => {
    mount({ open: false, attention: true });
    const pad = document.querySelector(".ink-pad")!;
    expect(pad.classList.contains("attention")).toBe(true);
    fireEvent.click(button("Abrir quadro (caneta)"));
    expect(pad.classList.contains("open")).toBe(true);
    expect(pad.classList.contains("attention")).toBe(false);
    expect(button("Recolher quadro")).toBeTruthy();
  });

  it("a stored width wider than the window is clamped when read", () => {
    setInkWidth(5000);
    mount();
    const pad = document.querySelector(".ink-pad") as HTMLElement;
    expect(pad.style.width).toBe(`${Math.floor(0.75 * window.innerWidth)}px`);
  });

  it("the help lists the shortcuts with one key cap per key", () => {
    mount();
    fireEvent.click(button("Atalhos de teclado"));
    const dialog = screen.getByRole("dialog", { name: "Atalhos do quadro" });
    const caps = [...dialog.querySelectorAll("tr")].map((row) =>
      [...row.querySelectorAll("kbd")].map((cap) => cap.textContent),
    );
    expect(caps[0]).toEqual(["P", "B"]);
    expect(caps[9]).toEqual(["Ctrl Shift Z", "Ctrl Y"]);
    key("Escape");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("unmounting removes the window listeners", () => {
    const remove = vi.spyOn(window, "removeEventListener");
    mount();
    cleanup();
    const names = remove.mock.calls.map(([name]) => name);
    expect(names).toEqual(expect.arrayContaining(["keydown", "keyup", "blur"]));
  });
});
