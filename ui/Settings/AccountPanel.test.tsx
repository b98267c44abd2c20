import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type AccountRecord } from "../ipc";
import { deferred, fakeOf } from "../ipc/fake";
import { currentAccount, setCurrentAccount } from "../store";
import { AccountPanel, deviceLabel } from "./AccountPanel";

vi.mock("../ipc", async (orig) =>
  (await import("../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
const NOW = new Date("2026-12-16T15:00:00-03:00").getTime();
const ana: AccountRecord = { email: "ana@exemplo.com", name: "Ana" };
const devices = [
  { id: "d1", device: "linux estudo", current: true, used_at: NOW },
  {
    id: "d2",
    device: "windows Sala de estudo",
    current: false,
    used_at: NOW - 7_200_000,
  },
];

function setup(account: AccountRecord = ana) {
  setCurrentAccount(account);
  ipc.accountGet.mockResolvedValue(account);
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(() => <AccountPanel />);
  return user;
}

const button = (name: string) =>
  screen.getByRole("button", { name }) as HTMLButtonElement;
const nameInput = () => screen.getByLabelText("Nome") as HTMLInputElement;
const alerts = () => screen.queryAllByRole("alert").map((el) => el.textContent);

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.clearAllMocks();
  ipc.accountDevices.mockResolvedValue({ devices });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("deviceLabel", () => {
  it.each([
    ["windows Sala de estudo", "Windows · Sala de estudo"],
    ["linux notebook", "Linux · notebook"],
    ["macos ", "macOS"],
    ["chromeos", "chromeos"],
    [" Mesa", "Mesa"],
    ["", "Computador sem nome"],
  ])("%j reads %j", (device, label) => {
    expect(deviceLabel(device)).toBe(label);
  });
});

describe("AccountPanel", () => {
  it("waits for the account, and refreshes it when opened", async () => {
    setCurrentAccount(undefined);
    ipc.accountGet.mockResolvedValue(ana);
    render(() => <AccountPanel />);
    expect(screen.getByText("Carregando a conta…")).toBeTruthy();
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.accountGet).toHaveBeenCalledOnce();
    expect(screen.getByText("ana@exemplo.com")).toBeTruthy();
  });

  it("offers Salvar only while the trimmed name differs", async () => {
    const user = setup();
    expect(nameInput().value).toBe("Ana");
    expect(screen.queryByRole("button", { name: "Salvar" })).toBeNull();
    await user.type(nameInput(), "  ");
    expect(screen.queryByRole("button", { name: "Salvar" })).toBeNull();
    await user.clear(nameInput());
    await user.type(nameInput(), " Ana Clara ");
    expect(button("Salvar")).toBeTruthy();
  });

  it("saves the trimmed name, shows the saved line until the next edit", async () => {
    const user = setup();
    const reply = deferred<AccountRecord | null>();
    ipc.accountSetName.mockReturnValueOnce(reply.promise);
    await user.clear(nameInput());
    await user.type(nameInput(), " Ana Clara {Enter}");
    expect(ipc.accountSetName).toHaveBeenCalledWith("Ana Clara");
    expect(button("Salvando…").disabled).toBe(true);
    reply.resolve({ ...ana, name: "Ana Clara" });
    await vi.advanceTimersByTimeAsync(0);
    expect(currentAccount()?.name).toBe("Ana Clara");
    expect(nameInput().value).toBe("Ana Clara");
    expect(screen.getByText("Salvo. Aparece na tela inicial.")).toBeTruthy();
    await user.type(nameInput(), "!");
    expect(
      screen.getByText("Aparece na saudação da tela inicial."),
    ).toBeTruthy();
  });

  it("keeps the name to 60 code points without splitting an emoji", async () => {
    const user = setup({ email: "ana@exemplo.com" });
    await user.click(nameInput());
    await user.paste(`${"a".repeat(59)}😀😀`);
    expect(nameInput().value).toBe(`${"a".repeat(59)}😀`);
  });

  it("changes the password with 8 characters or more, then closes", async () => {
    const user = setup();
    await user.click(button("Trocar senha"));
    await user.type(screen.getByLabelText("Senha atual"), "antiga");
    await user.type(screen.getByLabelText("Senha nova"), "1234567");
    expect(button("Salvar senha").disabled).toBe(true);
    await user.type(screen.getByLabelText("Senha nova"), "8");
    ipc.accountChangePassword.mockRejectedValueOnce(
      new Error("A senha atual não confere."),
    );
    await user.click(button("Salvar senha"));
    expect(alerts()).toEqual(["A senha atual não confere."]);
    await user.click(button("Salvar senha"));
    expect(ipc.accountChangePassword).toHaveBeenLastCalledWith(
      "antiga",
      "12345678",
    );
    expect(screen.queryByLabelText("Senha atual")).toBeNull();
    expect(
      screen.getByText(
        "Senha trocada. Os outros computadores saíram da conta.",
      ),
    ).toBeTruthy();
  });

  it("lists the computers and removes another one", async () => {
    const user = setup();
    await vi.advanceTimersByTimeAsync(0);
    const items = screen.getAllByRole("listitem");
    expect(items.map((item) => item.textContent)).toEqual([
      "Linux · estudoEste computador",
      "Windows · Sala de estudoUsado há 2 hTirar da conta",
    ]);
    ipc.accountRevokeDevice.mockRejectedValueOnce(
      new Error("Esse computador não está mais na conta."),
    );
    await user.click(button("Tirar da conta"));
    expect(alerts()).toEqual(["Esse computador não está mais na conta."]);
    expect(screen.getAllByRole("listitem")).toHaveLength(2);

    ipc.accountDevices.mockResolvedValueOnce({ devices: [devices[0]!] });
    await user.click(button("Tirar da conta"));
    expect(alerts()).toEqual([]);
    expect(ipc.accountRevokeDevice).toHaveBeenCalledWith("d2");
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    expect(ipc.accountDevices).toHaveBeenCalledTimes(2);
  });

  it("says so when the list cannot be loaded", async () => {
    ipc.accountDevices.mockRejectedValueOnce(new Error("offline"));
    setup();
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByText("Não consegui carregar a lista.")).toBeTruthy();
  });

  it("deletes the account with the password; the gate takes over", async () => {
    const user = setup();
    await user.click(button("Apagar a conta"));
    const submit = () =>
      screen
        .getAllByRole("button", { name: "Apagar a conta" })
        .at(-1) as HTMLButtonElement;
    expect(submit().disabled).toBe(true);
    await user.type(
      screen.getByLabelText("Sua senha, para confirmar"),
      "errada",
    );
    ipc.accountDelete.mockRejectedValueOnce(new Error("Senha incorreta."));
    await user.click(submit());
    expect(alerts()).toEqual(["Senha incorreta."]);
    expect(currentAccount()).toEqual(ana);
    await user.click(submit());
    expect(currentAccount()).toBeNull();
  });

  it("keeps an offline account usable: no security, no deletion, a read-only name", async () => {
    setup({ email: "ana@exemplo.com", offline: true });
    expect(nameInput().disabled).toBe(true);
    expect(screen.queryByText("Segurança")).toBeNull();
    expect(screen.queryByRole("button", { name: "Apagar a conta" })).toBeNull();
    expect(button("Sair da conta")).toBeTruthy();
    expect(ipc.accountDevices).not.toHaveBeenCalled();
  });

  it("signs out, and stays signed in when that fails", async () => {
    const user = setup();
    ipc.accountLogout.mockRejectedValueOnce(
      new Error("database lock poisoned"),
    );
    await user.click(button("Sair da conta"));
    expect(currentAccount()).toEqual(ana);
    expect(alerts()).toEqual([]);
    await user.click(button("Sair da conta"));
    expect(currentAccount()).toBeNull();
  });
});
