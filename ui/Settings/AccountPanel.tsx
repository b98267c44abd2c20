import { createSignal, For, onMount, Show, untrack, type JSX } from "solid-js";
import { ipcCommands, type AccountRecord, type DeviceRecord } from "../ipc";
import {
  codePointLength,
  currentAccount,
  cutToCodePoints,
  errorText,
  formatAge,
  refreshAccount,
  setCurrentAccount,
  signOut,
} from "../store";
import {
  Icon,
  Card,
  ErrorLine,
  MIN_PASSWORD_LENGTH,
  PasswordField,
  SettingsRow,
} from "../controls";
import { quietly } from "../core";

export const NAME_MAX_LENGTH = 60;

const OS_WORDS = new Map([
  ["linux", "Linux"],
  ["windows", "Windows"],
  ["macos", "macOS"],
]);

/** "windows Sala de estudo" reads "Windows · Sala de estudo". */
export function deviceLabel(device: string): string {
  const space = device.indexOf(" ");
  const word = space < 0 ? device : device.slice(0, space);
  const name = space < 0 ? "" : device.slice(space + 1);
  const parts = [OS_WORDS.get(word) ?? word, name].filter((part) => part);
  return parts.length > 0 ? parts.join(" · ") : "Computador sem nome";
}

function devicesOf(reply: unknown): DeviceRecord[] {
  const list = (reply as { devices?: unknown } | null)?.devices;
  return Array.isArray(list) ? (list as DeviceRecord[]) : [];
}

/** The settings tab "Conta". */
export function AccountPanel(): JSX.Element {
  onMount(() => void refreshAccount());
  return (
    <Show
      when={currentAccount()}
      fallback={
        <section class="card">
          <p class="acct-loading">Carregando a conta…</p>
        </section>
      }
    >
      {(account) => (
        <div class="acct-panel">
          <ProfileCard account={account()} />
          <Show when={!account().offline}>
            <Card
              title="Segurança"
              line="A senha e os computadores conectados à conta."
            >
              <PasswordRow />
              <DevicesRow />
            </Card>
          </Show>
          <AccountFoot offline={Boolean(account().offline)} />
        </div>
      )}
    </Show>
  );
}

function ProfileCard(props: { account: AccountRecord }): JSX.Element {
  // Starts with the name; a later refresh does not overwrite what is typed.
  const [name, setName] = createSignal(untrack(() => props.account.name ?? ""));
  const [saving, setSaving] = createSignal(false);
  const [saved, setSaved] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const changed = () => name().trim() !== (props.account.name ?? "");

  const rename = async (event: SubmitEvent) => {
    event.preventDefault();
    if (saving() || !changed()) return;
    setSaving(true);
    setError(null);
    try {
      const updated = await ipcCommands.accountSetName(name().trim());
      if (updated) setCurrentAccount(updated);
      setName(updated?.name ?? "");
      setSaved(true);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const onInput = (input: HTMLInputElement) => {
    const text = cutToCodePoints(input.value, NAME_MAX_LENGTH);
    if (text !== input.value) input.value = text;
    setName(text);
    setSaved(false);
  };

  return (
    <Card title="Perfil" line="Como o Nivora chama você.">
      <SettingsRow
        title="Nome"
        hint={
          saved()
            ? "Salvo. Aparece na tela inicial."
            : "Aparece na saudação da tela inicial."
        }
      >
        <form class="acct-name" onSubmit={rename}>
          <input
            autocomplete="given-name"
            placeholder="Como quer ser chamado"
            aria-label="Nome"
            disabled={Boolean(props.account.offline)}
            value={name()}
            onInput={(event) => onInput(event.currentTarget)}
          />
          <Show when={changed()}>
            <button type="submit" class="btn" disabled={saving()}>
              {saving() ? "Salvando…" : "Salvar"}
            </button>
          </Show>
        </form>
      </SettingsRow>
      <ErrorLine error={error()} />
      <SettingsRow
        title="Email"
        hint="É com ele que você entra. Também recebe o código se esquecer a senha."
      >
        <span class="acct-email">{props.account.email}</span>
      </SettingsRow>
    </Card>
  );
}

function PasswordRow(): JSX.Element {
  const [open, setOpen] = createSignal(false);
  const [current, setCurrent] = createSignal("");
  const [next, setNext] = createSignal("");
  const [saving, setSaving] = createSignal(false);
  const [changed, setChanged] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const canSave = () =>
    !saving() &&
    current() !== "" &&
    codePointLength(next()) >= MIN_PASSWORD_LENGTH;

  const save = async (event: SubmitEvent) => {
    event.preventDefault();
    if (!canSave()) return;
    setSaving(true);
    setError(null);
    try {
      await ipcCommands.accountChangePassword(current(), next());
      setOpen(false);
      setCurrent("");
      setNext("");
      setChanged(true);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  return (
    <SettingsRow
      title="Senha"
      stack={open()}
      hint={
        changed()
          ? "Senha trocada. Os outros computadores saíram da conta."
          : "Trocar a senha tira a conta dos outros computadores."
      }
    >
      <Show
        when={open()}
        fallback={
          <button
            type="button"
            class="btn"
            onClick={() => {
              setOpen(true);
              setChanged(false);
            }}
          >
            <Icon name="key" size={14} />
            Trocar senha
          </button>
        }
      >
        <form class="acct-form" onSubmit={save}>
          <PasswordField
            label="Senha atual"
            autocomplete="current-password"
            value={current()}
            onInput={setCurrent}
          />
          <PasswordField
            label="Senha nova"
            autocomplete="new-password"
            hint="Pelo menos 8 caracteres."
            value={next()}
            onInput={setNext}
          />
          <div class="row-buttons">
            <button
              type="button"
              class="btn ghost"
              onClick={() => {
                setOpen(false);
                setError(null);
              }}
            >
              Cancelar
            </button>
            <button type="submit" class="btn primary" disabled={!canSave()}>
              {saving() ? "Salvando…" : "Salvar senha"}
            </button>
          </div>
          <ErrorLine error={error()} />
        </form>
      </Show>
    </SettingsRow>
  );
}

function DevicesRow(): JSX.Element {
  const [devices, setDevices] = createSignal<DeviceRecord[]>([]);
  const [loadFailed, setLoadFailed] = createSignal(false);
  const [removing, setRemoving] = createSignal<string | null>(null);
  const [error, setError] = createSignal<string | null>(null);

  const load = async () => {
    try {
      setDevices(devicesOf(await ipcCommands.accountDevices()));
      setLoadFailed(false);
    } catch {
      setLoadFailed(true);
    }
  };
  void load();

  const remove = async (id: string) => {
    if (removing() !== null) return;
    setRemoving(id);
    setError(null);
    try {
      await ipcCommands.accountRevokeDevice(id);
      await load();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRemoving(null);
    }
  };

  return (
    <SettingsRow
      title="Computadores conectados"
      hint="Se não reconhecer algum, tire ele da conta e troque a senha."
      stack
    >
      <Show
        when={!loadFailed()}
        fallback={
          <p class="acct-error" role="alert">
            Não consegui carregar a lista.
          </p>
        }
      >
        <ul class="acct-devices">
          <For each={devices()}>
            {(device) => (
              <li>
                <div class="acct-device-text">
                  <strong>{deviceLabel(device.device)}</strong>
                  <span>
                    {device.current
                      ? "Este computador"
                      : `Usado ${formatAge(device.used_at)}`}
                  </span>
                </div>
                <Show when={!device.current}>
                  <button
                    type="button"
                    class="btn small"
                    disabled={removing() !== null}
                    onClick={() => void remove(device.id)}
                  >
                    {removing() === device.id ? "Tirando…" : "Tirar da conta"}
                  </button>
                </Show>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <ErrorLine error={error()} />
    </SettingsRow>
  );
}

function AccountFoot(props: { offline: boolean }): JSX.Element {
  const [open, setOpen] = createSignal(false);
  const [password, setPassword] = createSignal("");
  const [running, setRunning] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);

  const close = () => {
    setOpen(false);
    setPassword("");
    setError(null);
  };

  const remove = async (event: SubmitEvent) => {
    event.preventDefault();
    if (running() || password() === "") return;
    setRunning(true);
    setError(null);
    try {
      await ipcCommands.accountDelete(password());
      setCurrentAccount(null);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRunning(false);
    }
  };

  return (
    <>
      <Show when={open()}>
        <Card
          class="acct-danger"
          title="Apagar a conta"
          line="Isso apaga a conta e o histórico de uso dela no servidor, e não tem volta. As sessões, as ideias e os PDFs deste computador continuam aqui."
        >
          <form class="acct-form" onSubmit={remove}>
            <PasswordField
              label="Sua senha, para confirmar"
              autocomplete="current-password"
              value={password()}
              onInput={setPassword}
            />
            <div class="row-buttons">
              <button type="button" class="btn ghost" onClick={close}>
                Cancelar
              </button>
              <button
                type="submit"
                class="btn danger"
                disabled={running() || password() === ""}
              >
                {running() ? "Apagando…" : "Apagar a conta"}
              </button>
            </div>
          </form>
          <ErrorLine error={error()} />
        </Card>
      </Show>
      <div class="acct-foot">
        <Show when={!open() && !props.offline}>
          <button
            type="button"
            class="acct-delete-link"
            onClick={() => setOpen(true)}
          >
            Apagar a conta
          </button>
        </Show>
        <span class="grow" />
        <button
          type="button"
          class="btn"
          onClick={() =>
            void quietly(
              signOut(),
              "a failed sign-out changes nothing; the panel still shows the account",
            )
          }
        >
          <Icon name="logout" size={14} />
          Sair da conta
        </button>
      </div>
    </>
  );
}
