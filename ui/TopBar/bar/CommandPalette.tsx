import {
  createEffect,
  createMemo,
  createSignal,
  For,
  on,
  onCleanup,
  Show,
  type JSX,
} from "solid-js";
import { ipcCommands, type SearchResult } from "../../ipc";
import {
  makeLatest,
  reviewSummary,
  sessionList,
  setGoalDraft,
} from "../../store";
import { Icon } from "../../controls";
import {
  BLUR_CLOSE_MS,
  keepUnchanged,
  paletteItems,
  paletteStatus,
  SEARCH_DELAY_MS,
  type PaletteItem,
  type Segment,
} from "./palette";

/** The field the window-wide Ctrl+K focuses. */
export const PALETTE_INPUT_ID = "palette-input";

function Marked(props: { segments: Segment[] }): JSX.Element {
  // Text nodes and <mark> elements only: snippets are learner, model and PDF text.
  return (
    <For each={props.segments}>
      {(segment) => (segment.mark ? <mark>{segment.text}</mark> : segment.text)}
    </For>
  );
}

/** The top bar's search field, with actions, recent sessions and search results. */
export function CommandPalette(): JSX.Element {
  let field: HTMLInputElement | undefined;
  let list: HTMLDivElement | undefined;
  const [text, setText] = createSignal("");
  const [open, setOpen] = createSignal(false);
  const [result, setResult] = createSignal<SearchResult | null>(null);
  const [active, setActive] = createSignal(0);
  const q = () => text().trim();

  let closeTimer: number | undefined;
  let searchTimer: number | undefined;
  const searches = makeLatest();
  let latest: (() => boolean) | undefined;
  onCleanup(() => {
    clearTimeout(closeTimer);
    clearTimeout(searchTimer);
    latest = undefined;
  });

  createEffect(
    on(q, (query) => {
      clearTimeout(searchTimer);
      // Any change outdates the calls before it, answered or not.
      const fresh = searches.begin();
      latest = fresh;
      if (query === "") {
        setResult(null);
        return;
      }
      searchTimer = window.setTimeout(() => {
        ipcCommands.search(query).then(
          (answer) => {
            if (latest === fresh && fresh()) setResult(answer);
          },
          () => {},
        );
      }, SEARCH_DELAY_MS);
    }),
  );

  const items = createMemo<PaletteItem[]>(
    (previous) =>
      keepUnchanged(
        previous,
        paletteItems({
          q: q(),
          result: result(),
          sessions: sessionList(),
          due: reviewSummary()?.due ?? 0,
          setGoalDraft,
        }),
      ),
    [],
  );
  const status = () => paletteStatus(q(), result());
  createEffect(on(items, () => setActive(0)));
  createEffect(() => {
    const index = active();
    if (!open()) return;
    const element = list?.querySelector(`[data-index="${index}"]`);
    element?.scrollIntoView?.({ block: "nearest" });
  });

  const run = (item: PaletteItem | undefined) => {
    if (!item) return;
    setText("");
    setOpen(false);
    field?.blur();
    item.run();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        setActive((index) => Math.min(index + 1, items().length - 1));
        break;
      case "ArrowUp":
        event.preventDefault();
        setActive((index) => Math.max(index - 1, 0));
        break;
      case "Enter":
        if (event.isComposing) return;
        event.preventDefault();
        run(items()[active()]);
        break;
      case "Escape":
        event.preventDefault();
        field?.blur();
        break;
    }
  };

  return (
    <div class="palette">
      <label class="palette-field" classList={{ open: open() }}>
        <Icon name="search" size={14} />
        <input
          ref={(element) => (field = element)}
          id={PALETTE_INPUT_ID}
          type="text"
          placeholder="Buscar ou fazer algo"
          aria-label="Buscar ou fazer algo"
          autocomplete="off"
          spellcheck={false}
          value={text()}
          onFocus={() => {
            clearTimeout(closeTimer);
            setOpen(true);
          }}
          onInput={(event) => {
            setText(event.currentTarget.value);
            setOpen(true);
          }}
          // Late, so that a press on an item still lands.
          onBlur={() => {
            clearTimeout(closeTimer);
            closeTimer = window.setTimeout(() => setOpen(false), BLUR_CLOSE_MS);
          }}
          onKeyDown={onKeyDown}
        />
        <kbd>Ctrl K</kbd>
      </label>
      <Show when={open()}>
        <div
          class="palette-menu"
          role="listbox"
          ref={(element) => (list = element)}
        >
          <For each={items()}>
            {(item, index) => (
              <>
                <Show when={item.group === "Tutor" && status()}>
                  {(line) => <p class="palette-status">{line()}</p>}
                </Show>
                <Show
                  when={
                    index() === 0 || items()[index() - 1]?.group !== item.group
                  }
                >
                  <div class="menu-heading palette-group">{item.group}</div>
                </Show>
                <div
                  class="palette-item"
                  classList={{ on: active() === index() }}
                  role="option"
                  aria-selected={active() === index()}
                  data-index={index()}
                  data-key={item.key}
                  onMouseEnter={() => setActive(index())}
                  onMouseDown={(event) => {
                    // Keeps the focus in the field until the item has run.
                    event.preventDefault();
                    run(item);
                  }}
                >
                  <Show
                    when={item.dot}
                    fallback={
                      <span
                        class="palette-icon"
                        classList={{ badge: item.badge }}
                      >
                        <Icon name={item.icon} size={14} />
                      </span>
                    }
                  >
                    {(dot) => (
                      <span class="palette-icon">
                        <span class={`dot ${dot()}`} />
                      </span>
                    )}
                  </Show>
                  <span class="palette-text">
                    <span
                      class="palette-title"
                      classList={{ two: item.twoLines }}
                    >
                      <Marked segments={item.title} />
                    </span>
                    <Show when={item.subtitle.length > 0}>
                      <span class="palette-sub">
                        <Marked segments={item.subtitle} />
                      </span>
                    </Show>
                  </span>
                  <Show when={item.hint}>
                    {(hint) => <span class="palette-hint">{hint()}</span>}
                  </Show>
                </div>
              </>
            )}
          </For>
          <div class="palette-foot">
            <kbd>↑</kbd>
            <kbd>↓</kbd> navegar <kbd>Enter</kbd> abrir <kbd>Esc</kbd> fechar
          </div>
        </div>
      </Show>
    </div>
  );
}
