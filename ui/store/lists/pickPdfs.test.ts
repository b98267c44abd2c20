import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { afterEach, describe, expect, it, vi } from "vitest";
import { importPdfs } from "./docs";
import { pickPdfs } from "./pickPdfs";

vi.mock("./docs", () => ({ importPdfs: vi.fn(() => Promise.resolve()) }));

setFlagsFromString("--expose-gc");
const collectGarbage = runInNewContext("gc") as () => void;

/** Runs the collector once the current job has let go of what it touched. */
async function collect(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
  collectGarbage();
  await new Promise((resolve) => setTimeout(resolve, 0));
}

/** Opens the dialog and hands back only a weak reference to its input. */
function pickWeakly(): WeakRef<HTMLInputElement> {
  const create = document.createElement;
  const click = HTMLInputElement.prototype.click;
  let weak: WeakRef<HTMLInputElement> | undefined;
  // Spies would keep what they saw; these keep nothing.
  document.createElement = ((name: string) => {
    const element = create.call(document, name) as HTMLInputElement;
    weak = new WeakRef(element);
    return element;
  }) as typeof document.createElement;
  HTMLInputElement.prototype.click = () => {};
  try {
    pickPdfs();
  } finally {
    document.createElement = create;
    HTMLInputElement.prototype.click = click;
  }
  return weak!;
}

afterEach(() => vi.restoreAllMocks());

describe("pickPdfs", () => {
  // While the learner browsed, nothing held the detached input: once it was collected the
  // dialog's answer reached nobody, and a PDF picked after a long browse was lost.
  it("keeps the dialog's input until it answers, and hands the pick to the import", async () => {
    const weak = pickWeakly();
    await collect();
    const input = weak.deref();
    expect(input).toBeDefined();
    expect(input!.accept).toBe("application/pdf,.pdf");
    expect(input!.multiple).toBe(true);

    const pdf = new File(["%PDF"], "lento.pdf", { type: "application/pdf" });
    Object.defineProperty(input, "files", { value: [pdf] });
    input!.dispatchEvent(new Event("change"));
    expect(importPdfs).toHaveBeenCalledWith([pdf]);
  });

  it("lets go of an input once the dialog is cancelled", async () => {
    const weak = pickWeakly();
    weak.deref()!.dispatchEvent(new Event("cancel"));
    await collect();
    expect(weak.deref()).toBeUndefined();
  });
});
