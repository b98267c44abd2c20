import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ipcCommands,
  type DocumentRecord,
  type Session,
  type Settings,
} from "../../ipc";
import { deferred, fakeOf } from "../../ipc/fake";
import {
  chosenMaterial,
  currentRoute,
  goalDraft,
  navigate,
  setChosenMaterial,
  setCurrentAccount,
  setGoalDraft,
} from "../../store";
import { setDocList } from "../../store/lists/docs";
import {
  setAppLoaded,
  setCurrentSettings,
  setSessionList,
} from "../../store/lists/lists";
import { greetingLine, HomeScreen } from "./HomeScreen";
import { composeAbout } from "./onboarding";
import { firstMessage, goalOf, sessionTitle } from "./startSession";
import { ABOUT_MAX_LENGTH, startersFor } from "../../tutor";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
// 15:00 in São Paulo: "Boa tarde".
const NOW = new Date("2026-12-16T15:00:00-03:00").getTime();

const doc = (n: number): DocumentRecord => ({
  id: `doc${n}`,
  title: `Apostila ${n}`,
  file_name: `apostila-${n}.pdf`,
  pages: 10 + n,
  chars: 1000,
  outline: null,
  created_at: NOW - n,
});
const session = (id: string, phase: Session["phase"]) =>
  ({ id, title: id, phase }) as Session;
const ready = (tutor: Settings["tutor"] = {}): Settings => ({
  providers: [],
  teacher: { provider_id: "nivora", model: "claude-haiku-5-5" },
  tutor,
});

function setup() {
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(() => <HomeScreen />);
  return user;
}

const goalBox = () =>
  document.getElementById("goal-input") as HTMLTextAreaElement;
const button = (name: string) =>
  screen.getByRole("button", { name }) as HTMLButtonElement;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.clearAllMocks();
  setCurrentAccount({ email: "ana@exemplo.com", name: "Ana" });
  setCurrentSettings(ready({ area: "faculdade" }));
  setSessionList([session("s0", "teach")]);
  setAppLoaded(true);
  setDocList([]);
  setGoalDraft("");
  setChosenMaterial(null);
  navigate({ name: "home" });
  ipc.sessionCreate.mockImplementation((title, goal, mode, docId) =>
    Promise.resolve({ id: "s1", title, goal, mode, doc_id: docId } as Session),
  );
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the session's title, goal and first message", () => {
  const material = { ...doc(1), title: "Cálculo I" };
  it.each([
    ["a goal of 64 characters", "a".repeat(64), null, "a".repeat(64)],
    ["a goal of 70 characters", "b".repeat(70), null, `${"b".repeat(61)}…`],
    [
      "an emoji across the cut",
      `${"c".repeat(60)}😀😀${"c".repeat(8)}`,
      null,
      `${"c".repeat(60)}😀…`,
    ],
    ["only a material", "  ", material, "Cálculo I"],
  ])("%s", (_name, draft, chosen, title) => {
    const goal = goalOf(draft, chosen);
    const typed = draft.trim();
    expect(sessionTitle(typed ? goal : (chosen?.title ?? goal))).toBe(title);
  });

  it("quotes the material in the goal and in the first message", () => {
    expect(goalOf("", material)).toBe('o conteúdo de "Cálculo I"');
    expect(firstMessage("practice", "limites", material)).toBe(
      'Quero praticar: limites\n(material: "Cálculo I")',
    );
    expect(firstMessage("teach", "limites", null)).toBe(
      "Quero entender: limites",
    );
  });
});

describe("starting a session", () => {
  it("creates it with its first message on Enter and opens it", async () => {
    const user = setup();
    await user.type(goalBox(), "  Por que a regra da cadeia funciona {Enter}");
    expect(ipc.sessionCreate).toHaveBeenCalledWith(
      "Por que a regra da cadeia funciona",
      "Por que a regra da cadeia funciona",
      "teach",
      null,
    );
    expect(ipc.messageAdd).toHaveBeenCalledWith("s1", "user", {
      text: "Quero entender: Por que a regra da cadeia funciona",
    });
    expect(currentRoute()).toEqual({ name: "session", id: "s1" });
    expect(goalDraft()).toBe("");
    expect(ipc.sessionsList).toHaveBeenCalled();
  });

  it("starts one session for a double Enter", async () => {
    const user = setup();
    const created = deferred<Session>();
    ipc.sessionCreate.mockReturnValueOnce(created.promise);
    await user.type(goalBox(), "Limites{Enter}{Enter}");
    expect(button("Começar").disabled).toBe(true);
    created.resolve({ id: "s1" } as Session);
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.sessionCreate).toHaveBeenCalledOnce();
  });

  it("breaks the line on Shift+Enter, and does nothing with a blank goal", async () => {
    const user = setup();
    await user.type(goalBox(), "   {Enter}");
    expect(button("Começar").disabled).toBe(true);
    await user.type(goalBox(), "a{Shift>}{Enter}{/Shift}b");
    expect(goalBox().value).toBe("   a\nb");
    expect(ipc.sessionCreate).not.toHaveBeenCalled();
  });

  it("deletes the new session and shows why when its first message fails", async () => {
    const user = setup();
    setChosenMaterial(doc(1));
    ipc.messageAdd.mockRejectedValueOnce(new Error("database is locked"));
    await user.type(goalBox(), "capítulo 3{Enter}");
    expect(ipc.sessionDelete).toHaveBeenCalledWith("s1");
    expect(screen.getByRole("alert").textContent).toBe("database is locked");
    expect(goalDraft()).toBe("capítulo 3");
    expect(chosenMaterial()?.id).toBe("doc1");
    expect(currentRoute()).toEqual({ name: "home" });
  });

  it("practises with a material and no goal typed", async () => {
    const user = setup();
    setDocList(Array.from({ length: 12 }, (_, i) => doc(i + 1)));
    await user.click(screen.getByRole("radio", { name: "Praticar" }));
    expect(
      screen.getByRole("heading", { name: "O que você quer praticar?" }),
    ).toBeTruthy();
    await user.click(button("Material"));
    const items = screen.getAllByRole("menuitem");
    expect(items).toHaveLength(1 + 8);
    expect(items[8]!.textContent).toBe("Apostila 818 p.");
    await user.click(items[2]!);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(goalBox());
    expect(screen.getByText("Apostila 2")).toBeTruthy();
    expect(goalBox().placeholder).toBe(
      "O que estudar nele? Ex.: capítulo 3. Deixe vazio para o material inteiro",
    );
    await user.click(button("Começar"));
    expect(ipc.sessionCreate).toHaveBeenCalledWith(
      "Apostila 2",
      'o conteúdo de "Apostila 2"',
      "practice",
      "doc2",
    );
    expect(ipc.messageAdd).toHaveBeenCalledWith("s1", "user", {
      text: 'Quero praticar: o conteúdo de "Apostila 2"\n(material: "Apostila 2")',
    });
    expect(chosenMaterial()).toBeNull();
  });
});

describe("the goal area", () => {
  it("greets with the first word of the name", () => {
    expect(greetingLine("  Ana Clara Souza ")).toBe("Boa tarde, Ana");
    expect(greetingLine(undefined)).toBe("Boa tarde");
    expect(greetingLine("  ")).toBe("Boa tarde");
  });

  it("offers the sign-in hint while the tutor cannot answer", async () => {
    setCurrentSettings({
      ...ready(),
      teacher: { provider_id: "nivora", model: "" },
    });
    const user = setup();
    expect(
      screen.getByRole("button", { name: "Escolher modelo" }),
    ).toBeTruthy();
    await user.click(button("Entre na sua conta para o tutor responder"));
    expect(currentRoute()).toEqual({ name: "settings" });
  });

  it("counts the sessions still going", () => {
    setSessionList([
      session("a", "teach"),
      session("b", "done"),
      session("c", "probe"),
    ]);
    setup();
    const pill = document.querySelector(".status-pill")!;
    expect(pill.textContent).toBe("Sessões em andamento2");
    expect(pill.querySelector(".dot")!.classList).toContain("live");
    setSessionList([session("a", "practice")]);
    expect(pill.textContent).toBe("Sessão em andamento1");
  });

  it.each([
    [
      "escola",
      [
        "Frações sem complicação",
        "Equações do 1º grau",
        "Fotossíntese passo a passo",
        "Brasil Colônia: o essencial",
      ],
    ],
    [
      "",
      [
        "Funções do 1º e 2º grau",
        "Por que a regra da cadeia funciona",
        "Lógica proposicional e tabelas-verdade",
        "Frações sem complicação",
      ],
    ],
    [
      "marte",
      [
        "Funções do 1º e 2º grau",
        "Por que a regra da cadeia funciona",
        "Lógica proposicional e tabelas-verdade",
        "Frações sem complicação",
      ],
    ],
  ])("suggests starters for the area %j", (area, starters) => {
    expect(startersFor(area)).toEqual(starters);
  });
});

describe("onboarding", () => {
  beforeEach(() => {
    setSessionList([]);
    setCurrentSettings(ready({ about: "Gosto de exemplos." }));
  });

  it("shows only when settings, lists and account are known, with no session and no area", () => {
    setAppLoaded(false);
    setup();
    expect(screen.queryByText("Boas-vindas ao Nivora")).toBeNull();
    setAppLoaded(true);
    expect(screen.getByText("Boas-vindas ao Nivora")).toBeTruthy();
    expect(document.querySelector(".board")).toBeNull();
    setSessionList([session("a", "done")]);
    expect(screen.queryByText("Boas-vindas ao Nivora")).toBeNull();
    setSessionList([]);
    setCurrentSettings({
      ...ready(),
      teacher: { provider_id: "nivora", model: "" },
    });
    expect(screen.queryByText("Boas-vindas ao Nivora")).toBeNull();
  });

  it("stores the area and the sentence before what was stored", async () => {
    const user = setup();
    const areas = screen
      .getAllByRole("radio")
      .filter((el) => el.classList.contains("welcome-area"));
    expect(areas.map((el) => el.querySelector("strong")!.textContent)).toEqual([
      "ENEM e vestibular",
      "Faculdade",
      "Concurso público",
      "Escola",
      "Por conta própria",
    ]);
    await user.click(areas[3]!);
    vi.advanceTimersToNextFrame();
    const box = screen.getByPlaceholderText(
      "Ex.: 8º ano. Tenho prova de matemática semana que vem.",
    );
    expect(document.activeElement).toBe(box);
    expect(button("Começar").disabled).toBe(true);
    await user.type(box, " 8º ano, prova de frações. {Enter}");
    expect(ipc.settingsSave).toHaveBeenCalledOnce();
    expect(ipc.settingsSave.mock.calls[0]![0].tutor).toEqual({
      language: "auto",
      level: "standard",
      style: "balanced",
      length: "medium",
      area: "escola",
      about: "Estou na escola. 8º ano, prova de frações. Gosto de exemplos.",
    });
    expect(ipc.settingsGet).toHaveBeenCalledOnce();
  });

  it.each([
    ["Pular", "livre", "Estudo por conta própria. Gosto de exemplos."],
    [
      "Agora não",
      "concurso",
      "Estudo para concursos públicos. Gosto de exemplos.",
    ],
  ])("%s stores the area without a sentence", async (action, area, about) => {
    const user = setup();
    if (action === "Agora não") {
      await user.click(screen.getByText("Concurso público"));
      await user.type(
        screen.getByRole("textbox", { name: "Concurso público" }),
        "algo",
      );
    }
    await user.click(button(action));
    expect(ipc.settingsSave.mock.calls[0]![0].tutor).toMatchObject({
      area,
      about,
    });
  });

  it("sends one save while one runs, and goes back to the areas", async () => {
    const user = setup();
    const save = deferred<null>();
    ipc.settingsSave.mockReturnValueOnce(save.promise);
    await user.click(screen.getByText("Faculdade"));
    const box = screen.getByRole("textbox", { name: "Faculdade" });
    await user.type(box, "Cálculo I{Enter}{Enter}");
    expect(button("Agora não").disabled).toBe(true);
    expect(ipc.settingsSave).toHaveBeenCalledOnce();
    save.reject(new Error("database is locked"));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByRole("textbox", { name: "Faculdade" })).toBeTruthy();
    await user.click(screen.getByText("Voltar").closest("button")!);
    expect(screen.getByText("Boas-vindas ao Nivora")).toBeTruthy();
  });

  it("caps the stored sentence at 600 code points", () => {
    const long = "é".repeat(300) + "😀".repeat(400);
    const about = composeAbout("livre", long, "");
    expect([...about]).toHaveLength(ABOUT_MAX_LENGTH);
    expect(about.startsWith("Estudo por conta própria. éé")).toBe(true);
    expect(about.endsWith("😀")).toBe(true);
    expect(composeAbout("x", "  ", "  ")).toBe("");
  });
});
