import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands } from "../ipc";
import { deferred, fakeOf } from "../ipc/fake";
import { setVoiceModel as storeVoiceModel } from "../store";
import { MIC_TIP_MS } from "./MicButton";
import {
  MicButton,
  dictation,
  setDictation,
  setDictationError,
  setDownloads,
  setVoiceSetup,
} from ".";

vi.mock("../ipc", async (orig) =>
  (await import("../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);

function twoFields() {
  let a!: HTMLTextAreaElement;
  let b!: HTMLTextAreaElement;
  const view = render(() => (
    <div>
      <textarea ref={a} aria-label="a" />
      <MicButton target={() => a} class="first" />
      <textarea ref={b} aria-label="b" />
      <MicButton target={() => b} />
    </div>
  ));
  const buttons = () => [
    ...view.container.querySelectorAll<HTMLButtonElement>(".mic button"),
  ];
  return { a, b, view, buttons };
}

const modelMissing = () =>
  setVoiceSetup({
    gpu: null,
    recommended: "base",
    models: [{ id: "base", bytes: 60e6, installed: false }],
  });

const ctrlM = () => fireEvent.keyDown(window, { key: "m", ctrlKey: true });

beforeEach(() => {
  setVoiceSetup({
    gpu: null,
    recommended: "base",
    models: [{ id: "base", bytes: 60e6, installed: true }],
  });
  storeVoiceModel("base");
  setDictation(null);
  setDictationError(null);
  setDownloads(new Map());
});
afterEach(() => {
  cleanup();
  vi.resetAllMocks();
});

describe("MicButton", () => {
  it("goes starting, listening, and disables the other button", async () => {
    const start = deferred<null>();
    ipc.dictationStart.mockReturnValue(start.promise);
    const { buttons } = twoFields();
    const [mine, other] = buttons();
    fireEvent.click(mine!);
    expect(mine!.title).toBe("Abrindo o microfone…");
    expect(mine!.getAttribute("aria-pressed")).toBe("true");
    expect(other!.disabled).toBe(true);
    expect(other!.title).toBe("Ditado em uso em outro campo");
    start.resolve(null);
    await vi.waitFor(() =>
      expect(mine!.title).toBe(
        "Ouvindo. Clique ou Ctrl+M para parar, Esc cancela",
      ),
    );
    expect(mine!.classList.contains("listening")).toBe(true);
  });

  it("acts on Ctrl+M only in its focused field, and a second press while starting does nothing", async () => {
    const start = deferred<null>();
    ipc.dictationStart.mockReturnValue(start.promise);
    const { a, buttons } = twoFields();
    ctrlM();
    expect(dictation()).toBeNull();
    a.focus();
    ctrlM();
    ctrlM();
    await vi.waitFor(() => expect(ipc.dictationStart).toHaveBeenCalledOnce());
    expect(ipc.dictationStop).not.toHaveBeenCalled();
    expect(dictation()?.phase).toBe("starting");
    // Escape during start-up is idle at once.
    fireEvent.keyDown(window, { key: "Escape" });
    expect(dictation()).toBeNull();
    expect(buttons()[0]!.title).toBe("Ditar (Ctrl+M)");
    expect(ipc.dictationCancel).toHaveBeenCalledOnce();
  });

  it("shows its own tip with Baixar when the model is missing", async () => {
    modelMissing();
    const { view, buttons } = twoFields();
    fireEvent.click(buttons()[0]!);
    const tip = await vi.waitFor(() => {
      const el = view.container.querySelector(".mic-tip");
      expect(el).not.toBeNull();
      return el!;
    });
    expect(tip.parentElement?.classList.contains("first")).toBe(true);
    expect(tip.textContent).toContain(
      "Para ditar, baixe um modelo de voz. Ele roda neste computador.",
    );
    expect(screen.getByRole("button", { name: "Baixar" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Fechar" }));
    expect(view.container.querySelector(".mic-tip")).toBeNull();
  });

  // The tip stayed after Escape and after the palette took the focus.
  it.each([
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
    ["a press outside", () => fireEvent.pointerDown(document.body)],
    ["its time", () => vi.advanceTimersByTime(1)],
  ])("closes its tip on %s", async (_name, dismiss) => {
    vi.useFakeTimers();
    try {
      modelMissing();
      const { view, buttons } = twoFields();
      fireEvent.click(buttons()[0]!);
      await vi.advanceTimersByTimeAsync(0);
      const tip = () => view.container.querySelector(".mic-tip");
      expect(tip()).not.toBeNull();
      // A press on the tip itself, and all but the last millisecond of its time, leave it.
      fireEvent.pointerDown(tip()!);
      vi.advanceTimersByTime(MIC_TIP_MS - 1);
      expect(tip()).not.toBeNull();
      dismiss();
      expect(tip()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("cancels its dictation when it leaves the page", async () => {
    ipc.dictationStart.mockReturnValue(deferred<null>().promise);
    const { view, buttons } = twoFields();
    fireEvent.click(buttons()[0]!);
    expect(dictation()).not.toBeNull();
    view.unmount();
    expect(dictation()).toBeNull();
    expect(ipc.dictationCancel).toHaveBeenCalledOnce();
  });
});
