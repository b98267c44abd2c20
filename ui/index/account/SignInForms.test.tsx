import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type AccountRecord } from "../../ipc";
import { deferred, fakeOf } from "../../ipc/fake";
import {
  currentAccount,
  PRIVACY_URL,
  setCurrentAccount,
  TERMS_URL,
  TERMS_VERSION,
} from "../../store";
import {
  EMAIL_INVALID,
  emailLooksValid,
  RESEND_COOLDOWN_S,
  SignInForms,
} from "./SignInForms";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
const ana: AccountRecord = {
  email: "ana@exemplo.com",
  name: "Ana",
  models: ["claude-haiku-5-5"],
};

let onSignedIn: ReturnType<typeof vi.fn<(models: string[]) => void>>;

function setup(known = false) {
  if (known) localStorage.setItem("account.known", "1");
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(() => <SignInForms onSignedIn={onSignedIn} />);
  return user;
}

const button = (name: string) =>
  screen.getByRole("button", { name }) as HTMLButtonElement;
const field = (label: string | RegExp) =>
  screen.getByLabelText(label) as HTMLInputElement;
const errorLine = () => screen.queryByRole("alert")?.textContent ?? null;

/** From the sign-up form to the code step, with a password of `password`. */
async function toConfirm(user: ReturnType<typeof userEvent.setup>) {
  await user.type(field("Email"), " ana@exemplo.com ");
  await user.type(field("Crie uma senha"), "segredo123");
  await user.click(screen.getByRole("checkbox"));
  await user.click(button("Criar conta"));
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  localStorage.clear();
  setCurrentAccount(null);
  onSignedIn = vi.fn();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the first step", () => {
  it("is sign-up on a computer where no account has signed in", () => {
    setup();
    expect(
      screen
        .getByRole("radio", { name: "Criar conta" })
        .getAttribute("aria-checked"),
    ).toBe("true");
    expect(field("Crie uma senha")).toBeTruthy();
  });

  it("is log-in once an account has signed in here", () => {
    setup(true);
    const radio = screen.getByRole("radio", { name: "Entrar" });
    expect(radio.getAttribute("aria-checked")).toBe("true");
    expect(radio.classList).toContain("on");
    expect(field("Senha").autocomplete).toBe("current-password");
  });
});

describe("log-in", () => {
  it("needs an e-mail that is not only spaces, and any password", async () => {
    const user = setup(true);
    await user.type(field("Senha"), "x");
    await user.type(field("Email"), "   ");
    expect(button("Entrar").disabled).toBe(true);
    await user.type(field("Email"), "ana@exemplo.com ");
    expect(button("Entrar").disabled).toBe(false);
  });

  it("sends the trimmed e-mail and hands the account and its models on", async () => {
    const user = setup(true);
    ipc.accountLogin.mockResolvedValueOnce(ana);
    await user.type(field("Email"), "  ana@exemplo.com ");
    await user.type(field("Senha"), " pw ");
    await user.click(button("Entrar"));
    expect(ipc.accountLogin).toHaveBeenCalledWith("ana@exemplo.com", " pw ");
    expect(currentAccount()).toEqual(ana);
    expect(localStorage.getItem("account.known")).toBe("1");
    expect(onSignedIn).toHaveBeenCalledWith(["claude-haiku-5-5"]);
  });

  it("asks who is signed in when the reply names no account", async () => {
    const user = setup(true);
    ipc.accountLogin.mockResolvedValueOnce(null);
    ipc.accountGet.mockResolvedValueOnce({ email: "ana@exemplo.com" });
    await user.type(field("Email"), "ana@exemplo.com");
    await user.type(field("Senha"), "segredo123");
    await user.click(button("Entrar"));
    expect(ipc.accountGet).toHaveBeenCalledOnce();
    expect(currentAccount()).toEqual({ email: "ana@exemplo.com" });
    expect(onSignedIn).toHaveBeenCalledWith([]);
  });

  it("shows the failure, keeps what was typed, and sends once per click while busy", async () => {
    const user = setup(true);
    const reply = deferred<AccountRecord | null>();
    ipc.accountLogin.mockReturnValueOnce(reply.promise);
    await user.type(field("Email"), "ana@exemplo.com");
    await user.type(field("Senha"), "errada");
    await user.click(button("Entrar"));
    expect(button("Entrando…").disabled).toBe(true);
    await user.type(field("Senha"), "{Enter}");
    expect(ipc.accountLogin).toHaveBeenCalledOnce();

    reply.reject(new Error("E-mail ou senha incorretos."));
    await vi.advanceTimersByTimeAsync(0);
    expect(errorLine()).toBe("E-mail ou senha incorretos.");
    expect(field("Senha").value).toBe("errada");
    expect(currentAccount()).toBeNull();
  });
});

describe("sign-up", () => {
  it("needs 8 characters and the terms", async () => {
    const user = setup();
    await user.type(field("Email"), "ana@exemplo.com");
    await user.type(field("Crie uma senha"), "1234567");
    await user.click(screen.getByRole("checkbox"));
    expect(button("Criar conta").disabled).toBe(true);
    await user.type(field("Crie uma senha"), "8");
    expect(button("Criar conta").disabled).toBe(false);
    await user.click(screen.getByRole("checkbox"));
    expect(button("Criar conta").disabled).toBe(true);
  });

  // WebKit showed its own English bubble for an address without @.
  it("checks the address itself, in Portuguese, and sends nothing", async () => {
    const user = setup();
    const form = field("Email").closest("form")!;
    expect(form.noValidate).toBe(true);
    await user.type(field("Email"), "ana.exemplo.com");
    await user.type(field("Crie uma senha"), "segredo123");
    await user.click(screen.getByRole("checkbox"));
    await user.click(button("Criar conta"));
    expect(errorLine()).toBe(EMAIL_INVALID);
    expect(ipc.accountSignup).not.toHaveBeenCalled();
    await user.type(field("Email"), "@x");
    await user.click(button("Criar conta"));
    expect(ipc.accountSignup).toHaveBeenCalledWith(
      "ana.exemplo.com@x",
      "segredo123",
      TERMS_VERSION,
    );
  });

  it.each([
    ["ana@exemplo.com", true],
    ["ana@localhost", true],
    ["a.b+c@sub.exemplo.com.br", true],
    ["ana", false],
    ["@exemplo.com", false],
    ["ana@", false],
    ["ana@@exemplo.com", false],
    ["ana @exemplo.com", false],
    ["ana@exemplo..com", false],
    ["ana@.exemplo.com", false],
  ])("takes %j as an address: %s", (email, valid) => {
    expect(emailLooksValid(email)).toBe(valid);
  });

  it("opens the terms and the privacy page without ticking the box", async () => {
    const user = setup();
    await user.click(button("Termos de Uso"));
    await user.click(button("Política de Privacidade"));
    expect(ipc.openUrl.mock.calls).toEqual([[TERMS_URL], [PRIVACY_URL]]);
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(
      false,
    );
  });

  it("moves to the code, focuses it, and counts the resend down", async () => {
    const user = setup();
    await toConfirm(user);
    expect(ipc.accountSignup).toHaveBeenCalledWith(
      "ana@exemplo.com",
      "segredo123",
      TERMS_VERSION,
    );
    const code = field(/Código enviado para ana@exemplo.com/);
    vi.advanceTimersToNextFrame();
    expect(document.activeElement).toBe(code);

    const resend = () =>
      screen.getByRole("button", {
        name: /Reenviar código/,
      }) as HTMLButtonElement;
    expect(resend().textContent).toBe(
      `Reenviar código em ${RESEND_COOLDOWN_S} s`,
    );
    expect(resend().disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(resend().textContent).toBe("Reenviar código em 1 s");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(resend().textContent).toBe("Reenviar código");
    expect(resend().disabled).toBe(false);

    await user.click(resend());
    expect(ipc.accountSignup).toHaveBeenCalledTimes(2);
    expect(resend().textContent).toBe("Reenviar código em 60 s");
  });

  it("keeps the e-mail and drops the password on Trocar email", async () => {
    const user = setup();
    await toConfirm(user);
    await user.click(button("Trocar email"));
    expect(field("Email").value).toBe("ana@exemplo.com");
    expect(field("Crie uma senha").value).toBe("");
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(
      true,
    );
  });
});

describe("the code field", () => {
  it.each([
    ["typed with a space", "123 456"],
    ["pasted with a dash", "123-456"],
  ])(
    "reads a code %s as its six digits and confirms at once",
    async (how, text) => {
      const user = setup();
      await toConfirm(user);
      ipc.accountVerify.mockResolvedValueOnce(ana);
      const code = field(/Código enviado/);
      await user.click(code);
      if (how.startsWith("pasted")) await user.paste(text);
      else await user.type(code, text);
      expect(ipc.accountVerify).toHaveBeenCalledOnce();
      expect(ipc.accountVerify).toHaveBeenCalledWith(
        "ana@exemplo.com",
        "123456",
        null,
      );
      expect(currentAccount()).toEqual(ana);
    },
  );

  it("drops a seventh digit", async () => {
    const user = setup();
    await toConfirm(user);
    ipc.accountVerify.mockRejectedValue(
      new Error("O servidor recusou o pedido."),
    );
    await user.type(field(/Código enviado/), "1234567");
    expect(field(/Código enviado/).value).toBe("123456");
  });

  it("is emptied and focused again when the code is refused", async () => {
    const user = setup();
    await toConfirm(user);
    ipc.accountVerify.mockRejectedValueOnce(
      new Error("Código inválido ou vencido."),
    );
    await user.type(field(/Código enviado/), "000000");
    expect(errorLine()).toBe("Código inválido ou vencido.");
    expect(field(/Código enviado/).value).toBe("");
    expect(document.activeElement).toBe(field(/Código enviado/));
  });

  it("keeps the code on other failures", async () => {
    const user = setup();
    await toConfirm(user);
    ipc.accountVerify.mockRejectedValueOnce(
      new Error(
        "Não consegui falar com o servidor do Nivora. Confira a internet.",
      ),
    );
    await user.type(field(/Código enviado/), "123456");
    expect(field(/Código enviado/).value).toBe("123456");
    expect(button("Confirmar").disabled).toBe(false);
  });
});

describe("the password reset", () => {
  it("sends the code with a new password of at least 8 characters", async () => {
    const user = setup(true);
    await user.type(field("Email"), "ana@exemplo.com");
    await user.click(button("Esqueci a senha"));
    expect(field("Email").value).toBe("ana@exemplo.com");
    await user.click(button("Enviar código"));
    expect(ipc.accountForgot).toHaveBeenCalledWith("ana@exemplo.com");

    await user.type(field(/Código enviado/), "123456");
    expect(ipc.accountVerify).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(field("Senha nova"));
    await user.type(field("Senha nova"), "1234567");
    expect(button("Salvar e entrar").disabled).toBe(true);
    await user.type(field("Senha nova"), "8");
    ipc.accountVerify.mockResolvedValueOnce(ana);
    await user.click(button("Salvar e entrar"));
    expect(ipc.accountVerify).toHaveBeenCalledWith(
      "ana@exemplo.com",
      "123456",
      "12345678",
    );
    expect(currentAccount()).toEqual(ana);
  });

  it("goes back to log-in with the e-mail kept and the error cleared", async () => {
    const user = setup(true);
    await user.click(button("Esqueci a senha"));
    await user.type(field("Email"), "ninguem@exemplo.com");
    ipc.accountForgot.mockRejectedValueOnce(
      new Error("O servidor recusou o pedido."),
    );
    await user.click(button("Enviar código"));
    expect(errorLine()).toBe("O servidor recusou o pedido.");
    await user.click(button("Voltar para entrar"));
    expect(errorLine()).toBeNull();
    expect(field("Email").value).toBe("ninguem@exemplo.com");
    expect(field("Senha").value).toBe("");
  });
});

describe("the eye button", () => {
  it("shows and hides the password", async () => {
    const user = setup(true);
    const input = field("Senha");
    expect(input.type).toBe("password");
    await user.click(button("Mostrar a senha"));
    expect(input.type).toBe("text");
    expect(button("Esconder a senha").getAttribute("aria-pressed")).toBe(
      "true",
    );
    await user.click(button("Esconder a senha"));
    expect(input.type).toBe("password");
  });
});
