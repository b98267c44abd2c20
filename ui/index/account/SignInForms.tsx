import {
  createSignal,
  createUniqueId,
  For,
  Match,
  onCleanup,
  Switch,
  type JSX,
} from "solid-js";
import { ipcCommands, type AccountRecord } from "../../ipc";
import {
  accountKnown,
  codePointLength,
  currentAccount,
  errorText,
  markAccountKnown,
  PRIVACY_URL,
  refreshAccount,
  setCurrentAccount,
  TERMS_URL,
  TERMS_VERSION,
} from "../../store";
import {
  CODE_LENGTH,
  CodeField,
  ErrorLine,
  MIN_PASSWORD_LENGTH,
  PasswordField,
} from "../../controls";
import { quietly } from "../../core";

export type SignInStep = "login" | "signup" | "confirm" | "forgot" | "reset";

export const RESEND_COOLDOWN_S = 60;

export type SignInFormsProps = {
  onSignedIn: (models: string[]) => void;
};

const SWITCH_OPTIONS = [
  { id: "login", label: "Entrar" },
  { id: "signup", label: "Criar conta" },
] as const;

export const EMAIL_INVALID =
  "Confira o email: ele precisa ter a forma voce@exemplo.com.";

/** The form's own check, in place of the browser's bubble: one @ with a name and a domain. */
export function emailLooksValid(email: string): boolean {
  return /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)*$/.test(email);
}

/** Opens one of the maker's pages; a failure is only logged. */
function openPage(url: string) {
  void quietly(
    ipcCommands.openUrl(url),
    "the browser did not open; the form stays as it was",
  );
}

/** Log-in, sign-up with its e-mail code, and the password reset. */
export function SignInForms(props: SignInFormsProps): JSX.Element {
  const [step, setStep] = createSignal<SignInStep>(
    accountKnown() ? "login" : "signup",
  );
  const [email, setEmail] = createSignal("");
  const [password, setPassword] = createSignal("");
  const [code, setCode] = createSignal("");
  const [terms, setTerms] = createSignal(false);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [cooldown, setCooldown] = createSignal(0);
  const termsId = createUniqueId();
  let codeInput: HTMLInputElement | undefined;
  let newPasswordInput: HTMLInputElement | undefined;

  const tick = setInterval(
    () => setCooldown((seconds) => Math.max(0, seconds - 1)),
    1000,
  );
  let focusFrame = 0;
  onCleanup(() => {
    clearInterval(tick);
    cancelAnimationFrame(focusFrame);
  });

  const trimmedEmail = () => email().trim();
  const passwordLongEnough = () =>
    codePointLength(password()) >= MIN_PASSWORD_LENGTH;
  const codeComplete = () => code().length === CODE_LENGTH;

  const canLogin = () => !busy() && trimmedEmail() !== "" && password() !== "";
  const canSignup = () =>
    !busy() && trimmedEmail() !== "" && passwordLongEnough() && terms();
  const canConfirm = () => !busy() && codeComplete();
  const canForgot = () => !busy() && trimmedEmail() !== "";
  const canReset = () => !busy() && codeComplete() && passwordLongEnough();

  /** One request at a time: false while one runs. */
  function begin(): boolean {
    if (busy()) return false;
    setBusy(true);
    setError(null);
    return true;
  }

  async function signedIn(account: AccountRecord | null) {
    markAccountKnown();
    if (account) {
      setCurrentAccount(account);
    } else {
      // The session was stored but the reply named no account: ask for it.
      await refreshAccount();
    }
    const now = currentAccount();
    if (now) props.onSignedIn(now.models ?? []);
  }

  // A failure's text becomes the error line; what was typed stays.
  async function login() {
    if (!begin()) return;
    try {
      await signedIn(
        await ipcCommands.accountLogin(trimmedEmail(), password()),
      );
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  async function send() {
    if (!begin()) return;
    const toConfirm = step() === "signup" || step() === "confirm";
    try {
      if (toConfirm) {
        await ipcCommands.accountSignup(
          trimmedEmail(),
          password(),
          TERMS_VERSION,
        );
      } else {
        await ipcCommands.accountForgot(trimmedEmail());
      }
      setStep(toConfirm ? "confirm" : "reset");
      setCooldown(RESEND_COOLDOWN_S);
      setCode("");
      cancelAnimationFrame(focusFrame);
      focusFrame = requestAnimationFrame(() => codeInput?.focus());
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  async function verify() {
    if (!begin()) return;
    // Only a reset sets the password; a sign-up's code confirms the e-mail.
    const secret = step() === "reset" ? password() : null;
    try {
      await signedIn(
        await ipcCommands.accountVerify(trimmedEmail(), code(), secret),
      );
    } catch (failure) {
      const text = errorText(failure);
      setError(text);
      if (text.includes("Código") || text.includes("código")) {
        setCode("");
        codeInput?.focus();
      }
    } finally {
      setBusy(false);
    }
  }

  /** A link or the switch: the e-mail and the terms box keep their values. */
  function goTo(next: SignInStep) {
    setStep(next);
    setError(null);
    setCode("");
    setPassword("");
  }

  /** Enter in a field submits too: the button's condition is checked again. */
  function submit(event: SubmitEvent, allowed: boolean, action: () => unknown) {
    event.preventDefault();
    if (allowed) void action();
  }

  /** A form with the e-mail field sends nothing for an address that cannot be one. */
  function submitWithEmail(
    event: SubmitEvent,
    allowed: boolean,
    action: () => unknown,
  ) {
    event.preventDefault();
    if (!allowed || busy()) return;
    if (!emailLooksValid(trimmedEmail())) {
      setError(EMAIL_INVALID);
      return;
    }
    void action();
  }

  const emailField = () => (
    <label class="fld">
      <span class="fld-label">Email</span>
      <input
        type="email"
        autocomplete="email"
        placeholder="voce@exemplo.com"
        value={email()}
        onInput={(event) => setEmail(event.currentTarget.value)}
      />
    </label>
  );

  const stepSwitch = () => (
    <div
      role="radiogroup"
      aria-label="Entrar ou criar conta"
      class="seg full acct-switch"
    >
      <For each={SWITCH_OPTIONS}>
        {(option) => (
          <button
            type="button"
            role="radio"
            aria-checked={step() === option.id}
            classList={{ on: step() === option.id }}
            onClick={() => {
              if (step() !== option.id) goTo(option.id);
            }}
          >
            {option.label}
          </button>
        )}
      </For>
    </div>
  );

  const resendButton = () => (
    <button
      type="button"
      class="link-btn"
      disabled={cooldown() > 0 || busy()}
      onClick={() => void send()}
    >
      {cooldown() > 0
        ? `Reenviar código em ${cooldown()} s`
        : "Reenviar código"}
    </button>
  );

  const link = (label: string, target: SignInStep) => (
    <button type="button" class="link-btn" onClick={() => goTo(target)}>
      {label}
    </button>
  );

  const codeRef = (input: HTMLInputElement) => {
    codeInput = input;
  };

  return (
    <section class="acct-sign">
      <Switch>
        <Match when={step() === "login"}>
          {stepSwitch()}
          <form
            class="acct-form"
            novalidate
            onSubmit={(event) => submitWithEmail(event, canLogin(), login)}
          >
            {emailField()}
            <PasswordField
              label="Senha"
              autocomplete="current-password"
              value={password()}
              onInput={setPassword}
            />
            <button type="submit" class="btn primary" disabled={!canLogin()}>
              {busy() ? "Entrando…" : "Entrar"}
            </button>
          </form>
          <div class="acct-links">{link("Esqueci a senha", "forgot")}</div>
        </Match>

        <Match when={step() === "signup"}>
          {stepSwitch()}
          <form
            class="acct-form"
            novalidate
            onSubmit={(event) => submitWithEmail(event, canSignup(), send)}
          >
            {emailField()}
            <PasswordField
              label="Crie uma senha"
              autocomplete="new-password"
              hint="Pelo menos 8 caracteres."
              value={password()}
              onInput={setPassword}
            />
            {/* Not a label: the two links inside must keep their own names. */}
            <div class="acct-terms">
              <input
                type="checkbox"
                aria-labelledby={termsId}
                checked={terms()}
                onChange={(event) => setTerms(event.currentTarget.checked)}
              />
              <span id={termsId}>
                Li e aceito os{" "}
                <button
                  type="button"
                  class="link-btn inline"
                  onClick={() => openPage(TERMS_URL)}
                >
                  Termos de Uso
                </button>{" "}
                e a{" "}
                <button
                  type="button"
                  class="link-btn inline"
                  onClick={() => openPage(PRIVACY_URL)}
                >
                  Política de Privacidade
                </button>
                . Tenho 18 anos ou mais, ou a autorização do meu responsável.
              </span>
            </div>
            <button type="submit" class="btn primary" disabled={!canSignup()}>
              {busy() ? "Enviando…" : "Criar conta"}
            </button>
          </form>
          <p class="acct-note">
            Vamos mandar um código para o seu email, só desta vez, para
            confirmar que ele é seu.
          </p>
        </Match>

        <Match when={step() === "confirm"}>
          <form
            class="acct-form inline"
            onSubmit={(event) => submit(event, canConfirm(), verify)}
          >
            <CodeField
              ref={codeRef}
              email={trimmedEmail()}
              value={code()}
              onInput={setCode}
              onFull={() => void verify()}
            />
            <button type="submit" class="btn primary" disabled={!canConfirm()}>
              {busy() ? "Confirmando…" : "Confirmar"}
            </button>
          </form>
          <div class="acct-links">
            {resendButton()}
            {link("Trocar email", "signup")}
          </div>
          <p class="acct-note">Não chegou? Olhe também a caixa de spam.</p>
        </Match>

        <Match when={step() === "forgot"}>
          <p class="acct-step">
            Mandamos um código para o seu email. Com ele, você cria uma senha
            nova.
          </p>
          <form
            class="acct-form inline"
            novalidate
            onSubmit={(event) => submitWithEmail(event, canForgot(), send)}
          >
            {emailField()}
            <button type="submit" class="btn primary" disabled={!canForgot()}>
              {busy() ? "Enviando…" : "Enviar código"}
            </button>
          </form>
          <div class="acct-links">{link("Voltar para entrar", "login")}</div>
        </Match>

        <Match when={step() === "reset"}>
          <form
            class="acct-form"
            onSubmit={(event) => submit(event, canReset(), verify)}
          >
            <CodeField
              ref={codeRef}
              email={trimmedEmail()}
              value={code()}
              onInput={(digits) => {
                setCode(digits);
                // The code is complete: on to the new password.
                if (digits.length === CODE_LENGTH) newPasswordInput?.focus();
              }}
            />
            <PasswordField
              ref={(input) => (newPasswordInput = input)}
              label="Senha nova"
              autocomplete="new-password"
              hint="Pelo menos 8 caracteres. Os outros computadores saem da conta."
              value={password()}
              onInput={setPassword}
            />
            <button type="submit" class="btn primary" disabled={!canReset()}>
              {busy() ? "Salvando…" : "Salvar e entrar"}
            </button>
          </form>
          <div class="acct-links">
            {resendButton()}
            {link("Voltar para entrar", "login")}
          </div>
          <p class="acct-note">Não chegou? Olhe também a caixa de spam.</p>
        </Match>
      </Switch>
      <ErrorLine error={error()} />
    </section>
  );
}
