import { createSignal, For, Show, type JSX } from "solid-js";
import { ipcCommands, type Session } from "../../ipc";
import { refreshAll, sessionList } from "../../store";
import { createPopup } from "../../TopBar";
import { Icon } from "../../controls";
import { quietly } from "../../core";

const collator = new Intl.Collator("pt-BR");

/** The subjects of the live sessions, most used first, ties in Portuguese order. */
export function knownSubjects(sessions: readonly Session[]): string[] {
  const counts = new Map<string, number>();
  for (const session of sessions)
    if (session.subject)
      counts.set(session.subject, (counts.get(session.subject) ?? 0) + 1);
  return [...counts.keys()].sort(
    (a, b) => counts.get(b)! - counts.get(a)! || collator.compare(a, b),
  );
}

export type SubjectMenuProps = {
  session: Session;
  onChange: (subject: string | null) => void;
};

export function SubjectMenu(props: SubjectMenuProps): JSX.Element {
  const popup = createPopup();
  const [text, setText] = createSignal("");
  let field: HTMLInputElement | undefined;
  let frame = 0;

  const typed = () => text().trim();
  const known = () => knownSubjects(sessionList());
  const createText = () => {
    const t = typed();
    if (t === "") return null;
    const lower = t.toLowerCase();
    return known().some((s) => s.toLowerCase() === lower) ? null : t;
  };
  const listed = () => {
    const needle = typed().toLowerCase();
    return known().filter(
      (s) => s !== props.session.subject && s.toLowerCase().includes(needle),
    );
  };

  async function pick(subject: string | null) {
    popup.setOpen(false);
    setText("");
    try {
      await ipcCommands.sessionSetSubject(props.session.id, subject);
    } catch {
      return;
    }
    props.onChange(subject);
    void quietly(
      refreshAll(),
      "the lists keep what they show until the next refresh",
    );
  }

  const toggle = () => {
    popup.toggle();
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => field?.focus());
  };

  return (
    <div class="menu-wrap subject-wrap" ref={popup.ref}>
      <button
        type="button"
        class="pill subject-pill"
        classList={{ empty: !props.session.subject }}
        title="Matéria desta sessão"
        aria-expanded={popup.open()}
        onClick={toggle}
      >
        <Icon name="folder" size={14} />
        {/* A long subject is cut with an ellipsis; hovering the text shows it whole. */}
        <span title={props.session.subject ?? undefined}>
          {props.session.subject ?? "Sem matéria"}
        </span>
      </button>
      <Show when={popup.open()}>
        <div class="menu subject-menu" role="menu">
          <input
            ref={field}
            class="menu-field"
            placeholder="Matéria, ex.: Cálculo I"
            value={text()}
            onInput={(event) => setText(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key !== "Enter") return;
              event.preventDefault();
              const choice = createText() ?? listed()[0];
              if (choice !== undefined) void pick(choice);
            }}
          />
          <Show when={createText()}>
            {(t) => (
              <button
                type="button"
                class="menu-item"
                onClick={() => void pick(t())}
              >
                {"Criar "}
                <b>{t()}</b>
                <Icon name="plus" size={14} />
              </button>
            )}
          </Show>
          <For each={listed()}>
            {(subject) => (
              <button
                type="button"
                class="menu-item"
                onClick={() => void pick(subject)}
              >
                {subject}
              </button>
            )}
          </For>
          <Show when={props.session.subject}>
            <button
              type="button"
              class="menu-item"
              onClick={() => void pick(null)}
            >
              <Icon name="x" size={14} />
              {" Tirar da matéria"}
            </button>
          </Show>
        </div>
      </Show>
    </div>
  );
}
