import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hostedProviderRecord, modelName, tutorReady } from "../index";
import { ipcCommands, type TutorPrefs } from "../ipc";
import { fakeOf } from "../ipc/fake";
import {
  inkSide,
  inkSize,
  setCurrentAccount,
  setInkSide,
  setInkSize,
  setSettingsTab,
  tutorDefaults,
} from "../store";
import { SettingsView } from "./index";
import {
  LENGTH_OPTIONS,
  ModelTab,
  MODEL_NOT_OFFERED,
  optionHint,
  PenTab,
  SIDE_HINTS,
  TutorTab,
} from "./tabs";
import { AUTOSAVE_DELAY_MS } from "./draft";

vi.mock("../ipc", async (orig) =>
  (await import("../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);

function renderTutor(start: Partial<TutorPrefs> = {}) {
  const [value, setValue] = createSignal<TutorPrefs>({
    ...tutorDefaults,
    ...start,
  });
  const set = vi.fn((fields: Partial<TutorPrefs>) =>
    setValue((old) => ({ ...old, ...fields })),
  );
  render(() => <TutorTab value={value()} set={set} />);
  return { set, value };
}

const user = () => userEvent.setup({ advanceTimers: vi.advanceTimersByTime });

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  localStorage.clear();
  setCurrentAccount({ email: "ana@exemplo.com" });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("tutor helpers", () => {
  it.each<[string, unknown, object | null, boolean]>([
    ["no settings", null, { email: "a@b" }, false],
    [
      "an empty model",
      { teacher: { provider_id: "nivora", model: "" } },
      { email: "a@b" },
      false,
    ],
    [
      "a model, signed in",
      { teacher: { provider_id: "nivora", model: "x" } },
      { email: "a@b" },
      true,
    ],
    [
      "a model, signed out",
      { teacher: { provider_id: "nivora", model: "x" } },
      null,
      false,
    ],
  ])("tutorReady with %s", (_name, settings, account, ready) => {
    setCurrentAccount(account as never);
    expect(tutorReady(settings as never)).toBe(ready);
  });

  it.each([
    ["claude-haiku-5-5", "Haiku"],
    ["claude-sonnet-5-5", "Sonnet"],
    ["outro-modelo", "outro-modelo"],
    ["toString", "toString"],
  ])("modelName(%s) is %s", (id, name) => {
    expect(modelName(id)).toBe(name);
  });

  it("the hosted provider has a key exactly while signed in", () => {
    expect(hostedProviderRecord()).toEqual({
      id: "nivora",
      kind: "anthropic",
      name: "Nivora",
      base_url: "",
      api_key: "",
      has_key: true,
    });
    setCurrentAccount(null);
    expect(hostedProviderRecord().has_key).toBe(false);
  });

  it("optionHint answers the hint of the id, else nothing", () => {
    expect(optionHint(LENGTH_OPTIONS, "short")).toBe(
      "Duas a quatro frases por mensagem.",
    );
    expect(optionHint(LENGTH_OPTIONS, "enorme")).toBeUndefined();
  });
});

describe("TutorTab", () => {
  it("shows its three cards in order, the reminder last", () => {
    renderTutor();
    const titles = [...document.querySelectorAll(".card-head h3")].map(
      (h) => h.textContent,
    );
    expect(titles).toEqual(["Como o tutor fala", "Sobre você", "Lembretes"]);
    expect(
      screen.getByRole("switch", { name: "Avisar das revisões" }),
    ).toBeTruthy();
  });

  it("an unknown stored language shows Automático and stays until chosen", async () => {
    const { set } = renderTutor({ language: "klingon" });
    const trigger = screen.getByRole("button", { name: /Automático/ });
    expect(trigger.textContent).toContain("o idioma em que você escreve");
    expect(set).not.toHaveBeenCalled();
    await user().click(trigger);
    const options = screen.getAllByRole("option");
    expect(options.map((o) => o.getAttribute("aria-selected"))).not.toContain(
      "true",
    );
    await user().click(screen.getByRole("option", { name: /English/ }));
    expect(set).toHaveBeenCalledWith({ language: "en" });
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("the language menu closes on Escape", async () => {
    renderTutor();
    await user().click(screen.getByRole("button", { name: /Automático/ }));
    expect(screen.getByRole("listbox")).toBeTruthy();
    await user().keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("each row's hint follows the chosen option", async () => {
    const { set } = renderTutor();
    expect(
      screen.getByText(
        "Apresenta cada termo técnico com uma definição curta e depois usa.",
      ),
    ).toBeTruthy();
    await user().click(screen.getByRole("radio", { name: "Técnico" }));
    expect(set).toHaveBeenCalledWith({ level: "technical" });
    expect(
      screen.getByText(
        "Vocabulário preciso e notação formal; pula o básico se você não mostrar dúvida.",
      ),
    ).toBeTruthy();
    await user().click(screen.getByRole("radio", { name: "Socrático" }));
    await user().click(screen.getByRole("radio", { name: "Curtas" }));
    expect(set).toHaveBeenCalledWith({ style: "socratic" });
    expect(set).toHaveBeenCalledWith({ length: "short" });
  });

  it("an empty area selects Não escolhido, and choosing it stores the empty text", async () => {
    const { set } = renderTutor({ area: "" });
    const select = screen.getByRole("combobox", {
      name: "Estudo para",
    }) as HTMLSelectElement;
    expect(select.selectedOptions[0]!.textContent).toBe("Não escolhido");
    await user().selectOptions(select, "faculdade");
    expect(set).toHaveBeenLastCalledWith({ area: "faculdade" });
    await user().selectOptions(select, "");
    expect(set).toHaveBeenLastCalledWith({ area: "" });
  });

  it("the about text stops at 600 characters and the counter is marked full", async () => {
    const { value } = renderTutor({ about: "a".repeat(598) });
    const box = screen.getByRole("textbox", { name: "Sobre você" });
    const counter = document.querySelector(".about-count")!;
    expect(counter.textContent).toBe("598/600");
    expect(counter.classList.contains("full")).toBe(false);
    await user().type(box, "bcde");
    expect(value().about).toBe("a".repeat(598) + "bc");
    expect(counter.textContent).toBe("600/600");
    expect(counter.classList.contains("full")).toBe(true);
  });
});

describe("PenTab", () => {
  it("Esquerda stores the side at once and the hint follows", async () => {
    render(() => <PenTab />);
    expect(screen.getByText(SIDE_HINTS.right)).toBeTruthy();
    await user().click(screen.getByRole("radio", { name: "Esquerda" }));
    expect(localStorage.getItem("zw.ink.side")).toBe('"left"');
    expect(inkSide()).toBe("left");
    expect(screen.getByText(SIDE_HINTS.left)).toBeTruthy();
    setInkSide("right");
  });

  it("widths are named dots, and a stored width out of the list shows Média", async () => {
    setInkSize(5);
    render(() => <PenTab />);
    const group = screen.getByRole("radiogroup", { name: "Espessura padrão" });
    expect(group.classList.contains("sizes")).toBe(true);
    const checked = () =>
      screen
        .getAllByRole("radio")
        .filter(
          (r) => group.contains(r) && r.getAttribute("aria-checked") === "true",
        )
        .map((r) => r.getAttribute("aria-label"));
    expect(checked()).toEqual(["Média"]);
    await user().click(screen.getByRole("radio", { name: "Grossa" }));
    expect(inkSize()).toBe(7);
    expect(localStorage.getItem("zw.ink.size")).toBe("7");
    setInkSize(4);
  });

  it("each switch carries its row's title and stores at once", async () => {
    render(() => <PenTab />);
    const grid = screen.getByRole("switch", { name: "Grade" });
    expect(grid.getAttribute("aria-checked")).toBe("true");
    await user().click(grid);
    expect(localStorage.getItem("zw.ink.grid")).toBe("false");
    await user().click(grid);
    for (const name of [
      "Abrir sozinho",
      "Sensível à pressão",
      "Ignorar a palma da mão",
    ])
      expect(screen.getByRole("switch", { name })).toBeTruthy();
  });
});

describe("ModelTab", () => {
  it("choosing the checked entry still reports it", async () => {
    const onChange = vi.fn();
    render(() => <ModelTab value="claude-haiku-5-5" onChange={onChange} />);
    const haiku = screen.getByRole("radio", { name: /Haiku/ });
    expect(haiku.getAttribute("aria-checked")).toBe("true");
    await user().click(haiku);
    expect(onChange).toHaveBeenCalledWith("claude-haiku-5-5");
  });

  it.each<[string, object | null, boolean]>([
    [
      "an account listing only Haiku disables Sonnet",
      { email: "a@b", models: ["claude-haiku-5-5"] },
      true,
    ],
    [
      "an account record without a list leaves every entry",
      { email: "a@b" },
      false,
    ],
  ])("%s", (_name, account, disabled) => {
    setCurrentAccount(account as never);
    render(() => <ModelTab value="claude-haiku-5-5" onChange={() => {}} />);
    const sonnet = screen.getByRole("radio", {
      name: /Sonnet/,
    }) as HTMLButtonElement;
    expect(sonnet.disabled).toBe(disabled);
    // A disabled entry says why beneath its name; an offered one says nothing.
    expect(sonnet.textContent?.includes(MODEL_NOT_OFFERED)).toBe(disabled);
    expect(
      (screen.getByRole("radio", { name: /Haiku/ }) as HTMLButtonElement)
        .disabled,
    ).toBe(false);
  });
});

describe("saving through the settings screen", () => {
  beforeEach(() => {
    ipc.accountGet.mockResolvedValue({ email: "ana@exemplo.com" });
    ipc.settingsGet.mockResolvedValue({
      providers: [],
      tutor: { language: "auto", about: "gosto de música" },
      teacher: { provider_id: "nivora", model: "claude-haiku-5-5" },
    });
    ipc.settingsSave.mockResolvedValue(null);
  });

  it("a level choice is saved 500 ms later, merged over the stored tutor", async () => {
    setSettingsTab("tutor");
    render(() => <SettingsView />);
    await vi.advanceTimersByTimeAsync(0);
    await user().click(screen.getByRole("radio", { name: "Técnico" }));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(ipc.settingsSave).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(ipc.settingsSave).toHaveBeenCalledTimes(1);
    const saved = ipc.settingsSave.mock.calls[0]![0];
    expect(saved.tutor).toMatchObject({
      level: "technical",
      about: "gosto de música",
    });
  });

  it("a model choice saves the hosted provider with that model", async () => {
    setSettingsTab("models");
    render(() => <SettingsView />);
    await vi.advanceTimersByTimeAsync(0);
    await user().click(screen.getByRole("radio", { name: /Sonnet/ }));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(ipc.settingsSave.mock.calls[0]![0].teacher).toEqual({
      provider_id: "nivora",
      model: "claude-sonnet-5-5",
    });
  });
});
