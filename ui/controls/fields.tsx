import { createSignal, createUniqueId, Show, type JSX } from "solid-js";
import { Icon } from "./Icon";
import { IconButton } from "./IconButton";

export const MIN_PASSWORD_LENGTH = 8;
export const CODE_LENGTH = 6;

export type PasswordFieldProps = {
  label: string;
  value: string;
  onInput: (text: string) => void;
  autocomplete: string;
  hint?: string;
  ref?: (input: HTMLInputElement) => void;
};

/** A password input with an eye button that shows or hides what was typed. */
export function PasswordField(props: PasswordFieldProps): JSX.Element {
  const [shown, setShown] = createSignal(false);
  const id = createUniqueId();
  return (
    <div class="fld">
      <label class="fld-label" for={`${id}-input`}>
        {props.label}
      </label>
      <span class="pw-wrap">
        <input
          ref={(input) => props.ref?.(input)}
          id={`${id}-input`}
          type={shown() ? "text" : "password"}
          autocomplete={props.autocomplete}
          aria-describedby={props.hint ? `${id}-hint` : undefined}
          value={props.value}
          onInput={(event) => props.onInput(event.currentTarget.value)}
        />
        <IconButton
          class="icon-btn small pw-eye"
          label={shown() ? "Esconder a senha" : "Mostrar a senha"}
          aria-pressed={shown()}
          onClick={() => setShown(!shown())}
        >
          <Icon name={shown() ? "eyeOff" : "eye"} size={14} />
        </IconButton>
      </span>
      <Show when={props.hint}>
        <small id={`${id}-hint`} class="acct-hint">
          {props.hint}
        </small>
      </Show>
    </div>
  );
}

/** The first six digits of a typed or pasted text: "123-456" gives "123456". */
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, CODE_LENGTH);
}

export type CodeFieldProps = {
  email: string;
  value: string;
  onInput: (text: string) => void;
  onFull?: () => void;
  ref?: (input: HTMLInputElement) => void;
};

export function CodeField(props: CodeFieldProps): JSX.Element {
  // No maxlength: it would cut a pasted "123-456" to "123-45" before the
  // digits are taken. The handler keeps the first six.
  const onInput = (input: HTMLInputElement) => {
    const digits = codeDigits(input.value);
    input.value = digits;
    props.onInput(digits);
    if (digits.length === CODE_LENGTH) props.onFull?.();
  };
  return (
    <label class="fld">
      <span class="fld-label">Código enviado para {props.email}</span>
      <input
        ref={(input) => props.ref?.(input)}
        class="acct-code"
        inputmode="numeric"
        autocomplete="one-time-code"
        placeholder="000000"
        value={props.value}
        onInput={(event) => onInput(event.currentTarget)}
      />
    </label>
  );
}

/** A failure's text under the form that caused it. */
export function ErrorLine(props: { error: string | null }): JSX.Element {
  return (
    <Show when={props.error !== null}>
      <p class="acct-error" role="alert">
        {props.error}
      </p>
    </Show>
  );
}
