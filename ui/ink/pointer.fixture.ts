// Test support: pointer strokes on the whiteboard for the unit tests of this folder.

export type Pointer = {
  pointerType?: string;
  button?: number;
  buttons?: number;
};

/** A press at `from`, one move to `to` and the release there; a mouse's main button unless told. */
export function drag(
  target: Element,
  from: [number, number],
  to: [number, number],
  pointer: Pointer = {},
): void {
  const init = {
    pointerId: 1,
    pointerType: "mouse",
    button: 0,
    buttons: 1,
    ...pointer,
  };
  const at = (type: string, [clientX, clientY]: [number, number]) =>
    target.dispatchEvent(
      new PointerEvent(type, {
        ...init,
        clientX,
        clientY,
        bubbles: true,
        cancelable: true,
      }),
    );
  at("pointerdown", from);
  at("pointermove", to);
  at("pointerup", to);
}
