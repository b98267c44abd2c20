import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import type { Setter } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands } from "../ipc";
import { deferred, fakeOf } from "../ipc/fake";
import {
  PRIVACY_URL,
  setCurrentAccount,
  setSettingsTab,
  TERMS_URL,
} from "../store";
import type { UpdateStatus } from "../updater";
import { updateText } from "./AboutTab";
import { SettingsView } from "./index";
import * as updates from "../updater";

vi.mock("../ipc", async (orig) =>
  (await import("../ipc/fake")).fakeIpcModule(orig),
);
// Stand-ins for the tabs of other areas, with one control each.
vi.mock("./tabs", async (orig) => ({
  ...(await orig<typeof import("./tabs")>()),
  TutorTab: (props: { set: (fields: { level: string }) => void }) => (
    <button type="button" onClick={() => props.set({ level: "deep" })}>
      mais fundo
    </button>
  ),
  ModelTab: (props: { onChange: (model: string) => void }) => (
    <button type="button" onClick={() => props.onChange("claude-sonnet-5-5")}>
      Sonnet
    </button>
  ),
}));
vi.mock("../updater", async () => {
  const { createSignal } = await import("solid-js");
  const [updateState, setUpdateState] = createSignal<UpdateStatus>({
    phase: "idle",
  });
  const [appVersion, setAppVersion] = createSignal("");
  return {
    updateState,
    setUpdateState,
    appVersion,
    setAppVersion,
    checkForUpdate: vi.fn(() => Promise.resolve()),
    installUpdate: vi.fn(() => Promise.resolve()),
  };
});

const ipc = fakeOf(ipcCommands);
const mocked = updates as typeof updates & {
  setUpdateState: Setter<UpdateStatus>;
  setAppVersion: Setter<string>;
};

function setup(tab: string) {
  setSettingsTab(tab);
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(() => <SettingsView />);
  return user;
}

const status = () => document.querySelector(".save-status")!;
const description = () => document.querySelector(".settings-desc")!.textContent;

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  setCurrentAccount({ email: "ana@exemplo.com" });
  ipc.accountGet.mockResolvedValue({ email: "ana@exemplo.com" });
  ipc.settingsGet.mockResolvedValue({
    providers: [],
    teacher: { provider_id: "nivora", model: "claude-haiku-5-5" },
  });
  mocked.setUpdateState({ phase: "idle" });
  mocked.setAppVersion("");
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("SettingsView", () => {
  it("shows the status on the tutor and models tabs only", async () => {
    const user = setup("tutor");
    expect(screen.getByRole("heading", { name: "Configurações" })).toBeTruthy();
    expect(status().textContent).toBe("Salva sozinho");
    expect(description()).toBe("Idioma, nível e jeito de ensinar do tutor.");
    for (const label of ["Conta", "Leitura", "Caneta", "Voz", "Sobre"]) {
      await user.click(screen.getByRole("tab", { name: label }));
      expect(status().textContent).toBe("");
    }
    await user.click(screen.getByRole("tab", { name: "Modelo" }));
    expect(status().textContent).toBe("Salva sozinho");
    expect(localStorage.getItem("zw.settings.tab")).toBe('"models"');
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((tab) => tab.textContent)).toEqual([
      "Conta",
      "Tutor",
      "Leitura",
      "Caneta",
      "Voz",
      "Modelo",
      "Sobre",
    ]);
    expect(
      tabs.map((tab) => tab.getAttribute("aria-selected")).indexOf("true"),
    ).toBe(5);
  });

  it("shows no tab, description or content for a stored id that names none", async () => {
    const user = setup("ink");
    expect(description()).toBe("");
    expect(
      screen.getAllByRole("tab").filter((tab) => tab.classList.contains("on")),
    ).toEqual([]);
    expect(document.querySelector(".settings-body")!.childElementCount).toBe(0);
    await user.click(screen.getByRole("tab", { name: "Sobre" }));
    expect(screen.getByText("Versão …")).toBeTruthy();
  });
});

describe("AboutTab", () => {
  const at = new Date("2026-12-16T09:05:00-03:00").getTime();
  it.each<[UpdateStatus, string]>([
    [
      { phase: "idle" },
      "O Nivora procura atualizações sozinho ao abrir e a cada poucas horas, e baixa em segundo plano.",
    ],
    [{ phase: "checking" }, "Procurando atualizações…"],
    [
      { phase: "current", at },
      "Você está na versão mais nova. Conferido às 09:05.",
    ],
    [
      { phase: "downloading", version: "1.2.0", got: 512, total: 2048 },
      "Baixando a versão 1.2.0: 25%",
    ],
    [
      { phase: "downloading", version: "1.2.0", got: 512 },
      "Baixando a versão 1.2.0…",
    ],
    [
      { phase: "downloading", version: "1.2.0", got: 512, total: 0 },
      "Baixando a versão 1.2.0…",
    ],
    [
      { phase: "ready", version: "1.2.0" },
      "A versão 1.2.0 está pronta. Reinicie para usar; nada do que você estudou se perde.",
    ],
    [{ phase: "installing", version: "1.2.0" }, "Instalando a versão 1.2.0…"],
    [
      { phase: "error", message: "Não consegui procurar atualizações." },
      "Não consegui procurar atualizações.",
    ],
    [{ phase: "unconfigured", message: "Sem endereço." }, "Sem endereço."],
  ])("reads %j as %j", (state, text) => {
    expect(updateText(state)).toBe(text);
  });

  it.each<[UpdateStatus, string, boolean]>([
    [{ phase: "idle" }, "Procurar atualizações", false],
    [{ phase: "checking" }, "Procurar atualizações", true],
    [
      { phase: "downloading", version: "1.2.0", got: 1 },
      "Procurar atualizações",
      true,
    ],
    [{ phase: "error", message: "x" }, "Procurar atualizações", false],
    [{ phase: "ready", version: "1.2.0" }, "Reiniciar e atualizar", false],
    [{ phase: "installing", version: "1.2.0" }, "Reiniciar e atualizar", true],
  ])("in %j offers %s (disabled: %s)", (state, label, disabled) => {
    mocked.setUpdateState(state);
    setup("about");
    const button = screen.getByRole("button", {
      name: label,
    }) as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
  });

  it("runs the update actions and opens the terms and privacy pages", async () => {
    mocked.setAppVersion("1.1.0");
    const user = setup("about");
    expect(screen.getByText("Versão 1.1.0")).toBeTruthy();
    await user.click(
      screen.getByRole("button", { name: "Procurar atualizações" }),
    );
    expect(updates.checkForUpdate).toHaveBeenCalledOnce();
    mocked.setUpdateState({ phase: "ready", version: "1.2.0" });
    await user.click(
      screen.getByRole("button", { name: "Reiniciar e atualizar" }),
    );
    expect(updates.installUpdate).toHaveBeenCalledOnce();
    await user.click(screen.getByRole("button", { name: "Termos de Uso" }));
    await user.click(screen.getByRole("button", { name: "Privacidade" }));
    expect(ipc.openUrl.mock.calls).toEqual([[TERMS_URL], [PRIVACY_URL]]);
  });

  it("draws an update error in the error style", () => {
    mocked.setUpdateState({
      phase: "error",
      message: "A atualização não pôde ser instalada.",
    });
    setup("about");
    expect(
      screen.getByText("A atualização não pôde ser instalada.").classList,
    ).toContain("acct-error");
  });

  it("draws a build without an update address as a plain line", () => {
    mocked.setUpdateState({ phase: "unconfigured", message: "Sem endereço." });
    setup("about");
    expect(screen.getByText("Sem endereço.").classList).not.toContain(
      "acct-error",
    );
  });
});

describe("the tabs' edits", () => {
  it("merge tutor fields, set the hosted teacher, and report each save", async () => {
    const user = setup("tutor");
    await vi.advanceTimersByTimeAsync(0);
    const first = deferred<null>();
    ipc.settingsSave.mockReturnValueOnce(first.promise);
    await user.click(screen.getByRole("button", { name: "mais fundo" }));
    await vi.advanceTimersByTimeAsync(500);
    expect(status().textContent).toBe("Salvando…");
    expect(ipc.settingsSave.mock.calls[0]![0].tutor).toMatchObject({
      level: "deep",
      style: "balanced",
    });
    first.resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(status().textContent).toBe("Salvo");

    await user.click(screen.getByRole("tab", { name: "Modelo" }));
    ipc.settingsSave.mockRejectedValueOnce(new Error("database is locked"));
    await user.click(screen.getByRole("button", { name: "Sonnet" }));
    await vi.advanceTimersByTimeAsync(500);
    expect(ipc.settingsSave.mock.calls[1]![0].teacher).toEqual({
      provider_id: "nivora",
      model: "claude-sonnet-5-5",
    });
    expect(status().textContent).toBe("Não salvou: database is locked");
    expect(status().classList).toContain("bad");
  });
});
