import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  readFont,
  readSize,
  setReadFont,
  setReadMotion,
  setReadSize,
  setReadSpacing,
  setReadWidth,
} from "../store";
import { ReadingTab } from "./ReadingTab";

const sheets = vi.hoisted(() => ({ fetched: [] as string[] }));

vi.mock("../reading/fonts/literata.css", () => {
  sheets.fetched.push("literata");
  return {};
});
vi.mock("../reading/fonts/atkinson/400.css", () => {
  sheets.fetched.push("atkinson 400");
  return {};
});
vi.mock("../reading/fonts/atkinson/700.css", () => {
  sheets.fetched.push("atkinson 700");
  return {};
});
vi.mock("../reading/fonts/opendyslexic/400.css", () => {
  sheets.fetched.push("opendyslexic 400");
  return {};
});
vi.mock("../reading/fonts/opendyslexic/700.css", () => {
  sheets.fetched.push("opendyslexic 700");
  return {};
});

beforeEach(() => {
  setReadSize(100);
  setReadFont("sans");
  setReadWidth("normal");
  setReadSpacing("normal");
  setReadMotion("system");
});

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const hintOf = (title: string) =>
  screen.getByText(title).closest(".row")?.querySelector(".row-hint")
    ?.textContent ?? null;

describe("ReadingTab", () => {
  it("fetches every optional font when it opens, so each card shows its face", async () => {
    render(() => <ReadingTab />);
    await vi.waitFor(() =>
      expect([...sheets.fetched].sort()).toEqual([
        "atkinson 400",
        "atkinson 700",
        "literata",
        "opendyslexic 400",
        "opendyslexic 700",
      ]),
    );
    const cards = screen.getAllByRole("radio", { name: /Aa Bb 123/ });
    expect(
      cards.map((card) =>
        card.querySelector(".font-sample")!.getAttribute("style"),
      ),
    ).toEqual([
      "font-family: var(--font);",
      'font-family: "Literata Variable", Georgia, serif;',
      'font-family: "Atkinson Hyperlegible", var(--font);',
      "font-family: OpenDyslexic, var(--font);",
    ]);
  });

  it("shows the preview as a tutor message with its citation", () => {
    render(() => <ReadingTab />);
    const preview = screen.getByRole("region", { name: "Prévia" });
    expect(preview.querySelector(".msg.assistant .md .cite")?.textContent).toBe(
      "p. 42",
    );
    expect(preview.textContent).toContain(
      "A derivada de f em a é a inclinação da reta tangente ao gráfico nesse ponto (p. 42). Se a reta sobe rápido, a função está crescendo rápido ali.",
    );
  });

  it("stores each choice at once and shows its hint", async () => {
    const user = userEvent.setup();
    render(() => <ReadingTab />);

    expect(hintOf("Tamanho do texto")).toBe("100% do tamanho normal.");
    await user.click(screen.getByRole("radio", { name: "135%" }));
    expect(readSize()).toBe(135);
    expect(localStorage.getItem("zw.read.size")).toBe("135");
    expect(hintOf("Tamanho do texto")).toBe("135% do tamanho normal.");

    const dyslexic = screen.getByRole("radio", { name: /Dislexia/ });
    await user.click(dyslexic);
    expect(readFont()).toBe("dyslexic");
    expect(dyslexic.getAttribute("aria-checked")).toBe("true");
    expect(dyslexic.classList.contains("on")).toBe(true);

    expect(hintOf("Largura da coluna")).toBe(
      "Cerca de 70 caracteres por linha.",
    );
    await user.click(screen.getByRole("radio", { name: "Larga" }));
    expect(localStorage.getItem("zw.read.width")).toBe('"wide"');
    expect(hintOf("Largura da coluna")).toBe(
      "Mais texto por linha; bom para tabelas e fórmulas longas.",
    );

    await user.click(screen.getByRole("radio", { name: "Amplo" }));
    expect(localStorage.getItem("zw.read.spacing")).toBe('"airy"');

    expect(hintOf("Animações")).toBe(
      "Reduz só se o sistema operacional pedir.",
    );
    await user.click(screen.getByRole("radio", { name: "Reduzir" }));
    expect(localStorage.getItem("zw.read.motion")).toBe('"reduce"');
    expect(hintOf("Animações")).toBe("Para o orb e tira as transições do app.");
  });

  it("offers the sizes as five letters named by their percentage", () => {
    render(() => <ReadingTab />);
    const sizes = screen.getByRole("radiogroup", { name: "Tamanho do texto" });
    const buttons = [...sizes.querySelectorAll("button")];
    expect(
      buttons.map((b) => [b.textContent, b.getAttribute("aria-label")]),
    ).toEqual([
      ["A", "90%"],
      ["A", "100%"],
      ["A", "110%"],
      ["A", "120%"],
      ["A", "135%"],
    ]);
    expect(sizes.classList.contains("sizes")).toBe(true);
  });
});
