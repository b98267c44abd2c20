import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DocumentRecord } from "../ipc";
import { loadDoc } from "../pdf";
import { PdfViewer } from "./PdfViewer";

vi.mock("../pdf", () => ({ loadDoc: vi.fn() }));

const record: DocumentRecord = {
  id: "d1",
  title: "Cálculo",
  file_name: "calculo.pdf",
  pages: 20,
  chars: 20000,
  outline: [],
  created_at: 1,
};

function setup(
  props: { onAsk?: (page: number, text: string) => void; busy?: boolean } = {},
) {
  const onClose = vi.fn();
  const [busy, setBusy] = createSignal(props.busy ?? false);
  render(() => (
    <PdfViewer
      doc={record}
      page={3}
      onClose={onClose}
      onAsk={props.onAsk}
      askBusy={busy()}
    />
  ));
  return { onClose, setBusy, user: userEvent.setup() };
}

const label = () => screen.getByRole("dialog").getAttribute("aria-label");
const pageField = () => screen.getByLabelText("Página") as HTMLInputElement;

beforeEach(() => {
  vi.clearAllMocks();
  // The file never opens here: navigation works on the record's page count.
  vi.mocked(loadDoc).mockReturnValue(new Promise(() => {}));
});

afterEach(() => cleanup());

describe("PdfViewer", () => {
  it("pages with the keys and the page field, and closes with Escape", async () => {
    const { onClose, user } = setup();
    expect(label()).toBe("Cálculo, página 3");
    expect(screen.getByText("Abrindo o PDF…")).toBeTruthy();
    await user.keyboard("{ArrowRight}{PageDown}");
    expect(label()).toBe("Cálculo, página 5");
    await user.keyboard("{ArrowLeft}");
    expect(label()).toBe("Cálculo, página 4");

    await user.clear(pageField());
    await user.type(pageField(), "12abc{Enter}");
    expect(label()).toBe("Cálculo, página 12");
    // Keys typed in the field move its cursor, not the page.
    await user.keyboard("{ArrowRight}");
    expect(label()).toBe("Cálculo, página 12");
    await user.clear(pageField());
    await user.type(pageField(), "0{Enter}");
    expect(label()).toBe("Cálculo, página 12");
    expect(pageField().value).toBe("12");

    pageField().blur();
    await user.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("zooms by steps between 75 % and 250 %", async () => {
    const { user } = setup();
    const zoomIn = screen.getByRole("button", {
      name: "Aumentar",
    }) as HTMLButtonElement;
    const zoomOut = screen.getByRole("button", {
      name: "Diminuir",
    }) as HTMLButtonElement;
    await user.click(zoomIn);
    expect(screen.getByText("125%")).toBeTruthy();
    for (let i = 0; i < 5; i++) await user.click(zoomIn);
    expect(screen.getByText("250%")).toBeTruthy();
    expect(zoomIn.disabled).toBe(true);
    for (let i = 0; i < 7; i++) await user.click(zoomOut);
    expect(screen.getByText("75%")).toBeTruthy();
    expect(zoomOut.disabled).toBe(true);
  });

  it("has no question bar without onAsk", () => {
    setup();
    expect(screen.queryByLabelText(/Perguntar sobre a página/)).toBeNull();
  });

  it("asks about the page shown, and not while the tutor answers", async () => {
    const onAsk = vi.fn();
    const { setBusy, user } = setup({ onAsk, busy: true });
    const field = screen.getByLabelText(
      "Perguntar sobre a página 3",
    ) as HTMLTextAreaElement;
    expect(field.placeholder).toBe(
      "O tutor está respondendo. Espere ele terminar para perguntar.",
    );
    await user.type(field, "  o que é isto?{Enter}");
    const send = screen.getByRole("button", {
      name: "Perguntar",
    }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    expect(onAsk).not.toHaveBeenCalled();
    expect(field.value).toBe("  o que é isto?");

    setBusy(false);
    expect(field.placeholder).toBe("Perguntar ao tutor sobre a página 3…");
    await user.type(field, "{Enter}");
    expect(onAsk).toHaveBeenCalledWith(3, "o que é isto?");
    expect(field.value).toBe("");
  });
});
