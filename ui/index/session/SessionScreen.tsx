import {
  batch,
  createEffect,
  createMemo,
  createSignal,
  For,
  lazy,
  on,
  onCleanup,
  onMount,
  Show,
  untrack,
  type JSX,
} from "solid-js";
import { MicButton } from "../../dictation";
import { clampPanelWidth, InkPad, MIN_PANEL_WIDTH } from "../../ink";
import { ipcCommands, type MessageRecord } from "../../ipc";
import { CiteContext, FollowContext } from "../../markdown";
import {
  claimRoom,
  errorText,
  inkAutoOpen,
  inkOpen,
  inkSide,
  inkWidth,
  mapOpen,
  openSettings,
  setInkOpen,
  setMapOpen,
  setThinkingOpen,
  thinkingOpen,
  windowWidth,
} from "../../store";
import {
  HOME_CRUMB,
  MessageView,
  prepareMessage,
  sessionStatus,
  sessionStatusLabel,
  TopBar,
} from "../../TopBar";
import { Icon, IconButton } from "../../controls";
import { isSubmitKey } from "../home/Onboarding";
import { Mascot, type MascotLook, type MascotMood } from "../../mascot";
import { createTurnDriver } from "./driver";
import { ExportMenu } from "./ExportMenu";
import { LessonMap } from "./LessonMap";
import { ResumeCard } from "./ResumeCard";
import { createSessionState, readableMessages } from "./state";
import { SubjectMenu } from "./SubjectMenu";

// pdf.js and the viewer load only when a session first opens its document.
const PdfViewer = lazy(() =>
  import("../../Library").then((m) => ({ default: m.PdfViewer })),
);

export type SessionScreenProps = { id: string; focus?: string };

const FOLLOW_DISTANCE_PX = 80;
// How long after the reader's wheel, key or press a scroll counts as theirs.
const READER_SCROLL_MS = 1000;
// A long conversation opens on its end: the earlier messages join a run at a time as the
// reader scrolls up towards them, so opening it costs the same at 20 messages or 2,000.
export const TAIL_MESSAGES = 40;
const EARLIER_MESSAGES = 40;
// Messages further than this many screens from the view, on the side the reader moves away
// from, are let go (at least a few at a time), so the drawn run stays bounded however far the
// reader scrolls; they are drawn again as the reader comes back.
const KEPT_SCREENS = 2;
const LET_GO_AT_LEAST = 20;
// How near the drawn run's top the reader comes before the run above it is rendered ahead,
// in slices of this long and as long apart: far enough ahead of the join, a screen from the
// top, for the slices to be done on the way.
const PREPARE_SCREENS = 4;
const PREPARE_SLICE_MS = 6;
// A message found by search is drawn with the messages around it, not with all that follow.
const FOUND_RUN = 200;
const FOUND_MS = 2000;
const DONE_FLASH_MS = 4200;
// The chat column never gets narrower: both composer fields and all its buttons stay usable.
// The style sheet's --chat-min is the same width.
export const CHAT_MIN_WIDTH_PX = 500;
const MAP_PANEL_WIDTH_PX = 301; // the panel and its border

/** The settings tab an error's text points to. */
export function settingsTabFor(error: string): string {
  return /conta/i.test(error) ? "account" : "models";
}

export function SessionScreen(props: SessionScreenProps): JSX.Element {
  const state = createSessionState();
  const driver = createTurnDriver(state);
  const [docError, setDocError] = createSignal<string | null>(null);
  let scroller: HTMLDivElement | undefined;

  // Side panels yield to the chat column: the lesson map first, then the drawer (which the
  // shell hides for a screen that claims more room than it leaves); the ink pad narrows to
  // its minimum before either would squeeze the column.
  claimRoom(() => CHAT_MIN_WIDTH_PX + (inkOpen() ? MIN_PANEL_WIDTH : 0));
  const [bodyWidth, setBodyWidth] = createSignal(0);
  const padWidth = () =>
    inkOpen()
      ? Math.max(
          MIN_PANEL_WIDTH,
          Math.min(
            clampPanelWidth(inkWidth(), windowWidth()),
            bodyWidth() - CHAT_MIN_WIDTH_PX,
          ),
        )
      : 0;
  // Before the body is laid out (width 0) nothing is known to be short.
  const mapShown = () =>
    mapOpen() &&
    (bodyWidth() === 0 ||
      bodyWidth() - padWidth() - MAP_PANEL_WIDTH_PX >= CHAT_MIN_WIDTH_PX);
  let body: HTMLDivElement | undefined;
  onMount(() => {
    if (!body) return;
    setBodyWidth(body.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() =>
      setBodyWidth(body?.clientWidth ?? 0),
    );
    observer.observe(body);
    onCleanup(() => observer.disconnect());
  });

  // The drawn run, [drawnFrom, drawnTo) of the shown messages: the tail's first as the messages
  // first arrived (later ones join at the end), until the reader scrolls or a found message
  // lies elsewhere. Through the end while `endAt` is Infinity.
  const [chosenFrom, setChosenFrom] = createSignal<number | undefined>();
  const [endAt, setEndAt] = createSignal(Infinity);
  const firstOfTail = createMemo<number | undefined>((first) => {
    if (first !== undefined) return first;
    const count = state.shownMessages().length;
    return count === 0 ? undefined : Math.max(0, count - TAIL_MESSAGES);
  });
  const drawnFrom = createMemo(() => {
    const tail = Math.max(0, state.shownMessages().length - TAIL_MESSAGES);
    return Math.min(tail, chosenFrom() ?? firstOfTail() ?? tail);
  });
  const drawnTo = createMemo(() =>
    Math.max(drawnFrom() + 1, Math.min(state.shownMessages().length, endAt())),
  );
  const endDrawn = () => endAt() >= state.shownMessages().length;
  const drawnMessages = createMemo(() =>
    state.shownMessages().slice(drawnFrom(), drawnTo()),
  );
  // The thread's rows by key: the drawn messages, then the streaming reply's row. Its stored
  // reply takes the row's key, so the view that drew the stream goes on with the stored text:
  // nothing it drew is moved or drawn again when the turn ends.
  const drawnByKey = createMemo(() => {
    const byKey = new Map<string, MessageRecord>();
    for (const message of drawnMessages())
      byKey.set(state.rowKey(message), message);
    return byKey;
  });
  const rows = createMemo(() => {
    const keys = [...drawnByKey().keys()];
    const stream = state.streamKey();
    if (stream !== undefined && endDrawn() && !drawnByKey().has(stream))
      keys.push(stream);
    return keys;
  });
  const streamingReply = createMemo((): MessageRecord => ({
    id: "",
    session_id: props.id,
    role: "assistant",
    body: { text: state.streamingText() ?? "" },
    created_at: 0,
  }));
  // Messages let go above the run leave their height as the thread's top padding, so nothing
  // in view moves and the scroll position is not touched: moving it cuts a wheel's smooth
  // scroll short, or turns it. They are [gapFrom, drawnFrom), drawn again at the height kept.
  const [gapPx, setGapPx] = createSignal(0);
  let gapFrom = 0;
  const keptHeights = new Map<string, number>();
  /** Draws from `index` on, keeping what is in view where it is (there is no scroll anchoring). */
  const moveStart = (index: number, gap = gapPx()) => {
    const from = Math.max(0, index);
    if (from === drawnFrom()) return;
    const before = scroller?.scrollHeight ?? 0;
    batch(() => {
      setGapPx(Math.max(0, gap));
      setChosenFrom(from);
    });
    const grown = (scroller?.scrollHeight ?? 0) - before;
    if (scroller && grown !== 0) scroller.scrollTop += grown;
    lastTop = scroller?.scrollTop ?? 0;
  };
  /** Within a screen of the run's top, the run before joins; also when the tail fills no screen. */
  const revealNearTop = () => {
    if (
      !scroller ||
      drawnFrom() === 0 ||
      scroller.scrollTop - gapPx() >= scroller.clientHeight
    )
      return;
    if (gapPx() === 0) return moveStart(drawnFrom() - EARLIER_MESSAGES);
    const from = Math.max(gapFrom, drawnFrom() - EARLIER_MESSAGES);
    const shown = state.shownMessages();
    let back = 0;
    for (let i = from; i < drawnFrom(); i++)
      back += keptHeights.get(shown[i]!.id) ?? 0;
    moveStart(from, from === gapFrom ? 0 : gapPx() - back);
  };
  /**
   * The thread's drawn messages. From its own children: a selector, even one for children
   * only, walks every element of every message, and it runs on each resize of a long reply.
   */
  const drawnElements = (from: HTMLElement): HTMLElement[] =>
    [...from.children].filter(
      (child): child is HTMLElement =>
        child instanceof HTMLElement && child.dataset.msg !== undefined,
    );
  /** Lets the first `count` drawn messages go, their height kept above. */
  const letGoAbove = (count: number) => {
    if (!thread) return;
    const drawn = drawnElements(thread);
    if (gapPx() === 0) gapFrom = drawnFrom();
    let span = 0;
    for (let i = 0; i < count; i++) {
      const height =
        drawn[i + 1]!.getBoundingClientRect().top -
        drawn[i]!.getBoundingClientRect().top;
      keptHeights.set(drawn[i]!.dataset.msg!, height);
      span += height;
    }
    moveStart(drawnFrom() + count, gapPx() + span);
  };
  /** Within a screen of the drawn run's bottom, the run after it joins. */
  const revealNearEnd = () => {
    if (
      scroller &&
      !endDrawn() &&
      scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <
        scroller.clientHeight
    ) {
      const to = drawnTo() + EARLIER_MESSAGES;
      setEndAt(to >= state.shownMessages().length ? Infinity : to);
    }
  };
  /**
   * How many drawn messages, counted from the run's first (`fromEnd` false) or its last, lie
   * wholly further than `KEPT_SCREENS` screens from the view. A message with no box yet is
   * never counted.
   */
  const farOnes = (fromEnd: boolean): number => {
    if (!scroller || !thread) return 0;
    const view = scroller.getBoundingClientRect();
    const kept = KEPT_SCREENS * scroller.clientHeight;
    const drawn = drawnElements(thread);
    let count = 0;
    for (let i = 0; i < drawn.length - 1; i++) {
      const box =
        drawn[fromEnd ? drawn.length - 1 - i : i]!.getBoundingClientRect();
      const far = fromEnd
        ? box.top - view.bottom > kept
        : view.top - box.bottom > kept;
      if (box.height === 0 || !far) break;
      count++;
    }
    return count;
  };
  // Which way the reader last moved: runs are let go behind them, never ahead.
  let lastTop = 0;
  const boundRun = () => {
    if (!scroller) return;
    const top = scroller.scrollTop;
    const up = top < lastTop;
    const down = top > lastTop;
    lastTop = top;
    revealNearTop();
    revealNearEnd();
    prepareNearTop();
    // While the end is followed, the tail opened on stays whole; a long sitting lets go a run.
    if (state.following()) {
      const above = farOnes(false);
      if (above >= EARLIER_MESSAGES) letGoAbove(above);
    } else if (up) {
      const below = farOnes(true);
      if (below >= LET_GO_AT_LEAST) setEndAt(drawnTo() - below);
    } else if (down) {
      const above = farOnes(false);
      if (above >= LET_GO_AT_LEAST) letGoAbove(above);
    }
  };
  // Within a few screens of the run's top, the run that joins next is rendered ahead, in
  // slices between frames and nearest the view first, so that joining it costs its elements
  // and their layout, not its Markdown. Not at once: a conversation just opened has its end to
  // draw.
  let preparedFor = -1;
  let prepareTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(prepareTimer));
  const prepareNearTop = () => {
    const from = drawnFrom();
    if (
      !scroller ||
      from === 0 ||
      from === preparedFor ||
      scroller.scrollTop - gapPx() >= PREPARE_SCREENS * scroller.clientHeight
    )
      return;
    preparedFor = from;
    clearTimeout(prepareTimer);
    const shown = state.shownMessages();
    const cites = Boolean(state.session()?.doc_id);
    const last = Math.max(0, from - EARLIER_MESSAGES);
    let next = from - 1;
    const slice = () => {
      const started = performance.now();
      while (next >= last && performance.now() - started < PREPARE_SLICE_MS)
        prepareMessage(shown[next--]!, cites);
      if (next >= last) prepareTimer = setTimeout(slice, PREPARE_SLICE_MS);
    };
    prepareTimer = setTimeout(slice, 0);
  };
  // Back to the end (the learner sent an answer): the run is the tail again.
  createEffect(
    on(state.following, (following) => {
      if (!following || untrack(endDrawn)) return;
      batch(() => {
        setEndAt(Infinity);
        setGapPx(0);
        setChosenFrom(
          Math.max(0, untrack(state.shownMessages).length - TAIL_MESSAGES),
        );
      });
    }),
  );

  async function load() {
    let detail;
    try {
      detail = await ipcCommands.sessionGet(props.id);
    } catch {
      return;
    }
    // A screen built for an id the command map does not know (a bare test double) has nothing.
    if (!detail) return;
    state.setSession(detail.session);
    if (detail.session.doc_id) {
      try {
        state.setDocument(await ipcCommands.docGet(detail.session.doc_id));
      } catch (failure) {
        // Without the document the session still shows its history and answers.
        setDocError(errorText(failure));
      }
    }
    state.setMessages(readableMessages(detail.messages));
    if (!props.focus) state.scrollToEnd(true);
    if (state.lastMessage()?.role === "user") void driver.runTurn();
  }
  onMount(() => void load());

  // Formulas, images and late fonts grow the thread after it was scrolled: keep the end in view.
  let thread: HTMLDivElement | undefined;
  // The run is bounded in the frame of the scroll to the end, just after it, where the scroll
  // to the end has laid the thread out. Read in the observer, the scroll position cost a
  // layout of its own on every frame of a streaming reply.
  let boundFrame = 0;
  onMount(() => {
    if (typeof ResizeObserver === "undefined" || !thread) return;
    const observer = new ResizeObserver(() => {
      state.scrollToEnd();
      cancelAnimationFrame(boundFrame);
      boundFrame = requestAnimationFrame(boundRun);
    });
    observer.observe(thread);
    onCleanup(() => {
      observer.disconnect();
      cancelAnimationFrame(boundFrame);
    });
  });
  onCleanup(() => state.runningTurn()?.cancel());

  // Only a change seen on this screen counts: a finished session opened later does not flash.
  createEffect(
    on(
      () => state.session()?.phase,
      (phase, previous) => {
        if (phase === "done" && previous !== undefined && previous !== "done")
          state.flashMood("love", DONE_FLASH_MS);
      },
    ),
  );

  // A new question starts with no pick; an ink question brings the pad.
  createEffect(
    on(state.currentQuestion, (question) => {
      state.setChosenOption(null);
      if (question?.kind === "ink") {
        state.setInkMode(true);
        if (inkAutoOpen()) setInkOpen(true);
      }
    }),
  );

  let lastFocused: string | undefined;
  let focusFrame = 0;
  let foundTimer: ReturnType<typeof setTimeout> | undefined;
  createEffect(() => {
    const focus = props.focus;
    const count = state.messages().length;
    if (!focus || count === 0 || focus === lastFocused) return;
    lastFocused = focus;
    const shown = untrack(state.shownMessages);
    const at = shown.findIndex((m) => m.id === focus);
    const from = Math.max(0, at - EARLIER_MESSAGES / 2);
    if (at >= 0 && (from < untrack(drawnFrom) || at >= untrack(drawnTo))) {
      const cut = from + FOUND_RUN < shown.length;
      batch(() => {
        if (cut) state.setFollowing(false);
        setEndAt(cut ? from + FOUND_RUN : Infinity);
        setGapPx(0);
        setChosenFrom(from);
      });
    }
    cancelAnimationFrame(focusFrame);
    focusFrame = requestAnimationFrame(() => {
      const element = scroller?.querySelector<HTMLElement>(
        `[data-msg="${CSS.escape(focus)}"]`,
      );
      if (!element) return;
      state.setFollowing(false);
      element.scrollIntoView({ block: "center" });
      element.classList.add("found");
      clearTimeout(foundTimer);
      foundTimer = setTimeout(
        () => element.classList.remove("found"),
        FOUND_MS,
      );
    });
  });
  onCleanup(() => {
    cancelAnimationFrame(focusFrame);
    clearTimeout(foundTimer);
  });

  const mood = createMemo<MascotMood>(() => {
    const override = state.moodOverride();
    if (override) return override;
    if (state.turnError() !== null) return "dizzy";
    if (state.busy()) return state.streamingText() ? "talk" : "thinking";
    if (state.session()?.phase === "done") return "happy";
    return "idle";
  });
  const look = createMemo<MascotLook>(() => {
    if (state.busy()) return [0, 0.25];
    if (state.currentQuestion()?.kind === "ink")
      return inkSide() === "left" ? [-1, -0.2] : [1, -0.2];
    if (state.answer().trim() !== "") return [0, -0.7];
    return [0, 0];
  });

  const pendingId = () => (state.busy() ? undefined : state.lastMessage()?.id);
  const placeholder = () => {
    const kind = state.currentQuestion()?.kind;
    if (kind === "choice")
      return "Escolha uma opção acima (comentário opcional)";
    if (kind === "ink") return "Resolva no quadro → (comentário opcional)";
    return "Sua resposta ou pergunta…";
  };

  // Only the reader's own scrolling (wheel, keys, the scroll bar, touch) leaves the end. The
  // thread also moves under a scroll to its end by itself: a long reply drawn in slices grows
  // it before that scroll's event comes, and a reply drawn again shrinks it and grows it
  // again; on a busy machine either looked like a scroll away.
  let readerAt = -Infinity;
  const onReader = () => {
    readerAt = performance.now();
  };
  const onScroll = () => {
    if (!scroller) return;
    const distance =
      scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
    if (distance < FOLLOW_DISTANCE_PX && endDrawn()) state.setFollowing(true);
    else if (performance.now() - readerAt < READER_SCROLL_MS)
      state.setFollowing(false);
    boundRun();
  };
  const onConversationClick = (event: MouseEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    const cite = target?.closest<HTMLElement>(".cite");
    if (!cite || !state.document()) return;
    const page = Number(cite.dataset.page);
    if (Number.isInteger(page) && page >= 1) state.setViewerPage(page);
  };
  const onFieldKey = (event: KeyboardEvent) => {
    if (!isSubmitKey(event)) return;
    event.preventDefault();
    void driver.sendAnswer();
  };

  return (
    <CiteContext.Provider value={() => Boolean(state.session()?.doc_id)}>
      <div class="screen session-screen">
        <TopBar
          crumbs={[HOME_CRUMB, { label: state.session()?.title ?? "…" }]}
        />
        <div class="subbar session-bar">
          <div class="seg" role="group">
            <button
              type="button"
              classList={{ on: mapOpen() }}
              title={
                mapOpen() && !mapShown()
                  ? "Sem espaço para o mapa: alargue a janela ou feche o quadro"
                  : undefined
              }
              onClick={() => setMapOpen(true)}
            >
              Com mapa
            </button>
            <button
              type="button"
              classList={{ on: !mapOpen() }}
              onClick={() => setMapOpen(false)}
            >
              Foco
            </button>
          </div>
          <div class="spacer" />
          <Show when={state.session()}>
            {(session) => (
              <>
                <SubjectMenu
                  session={session()}
                  onChange={(subject) =>
                    state.setSession((s) => (s ? { ...s, subject } : s))
                  }
                />
                <ExportMenu session={session()} messages={state.messages()} />
              </>
            )}
          </Show>
          <Show when={state.document()}>
            {(doc) => (
              <button
                type="button"
                class="pill doc-pill"
                title={`Abrir ${doc().title}`}
                onClick={() => state.setViewerPage(state.viewerPage() ?? 1)}
              >
                <Icon name="book" size={14} />
                <span>{doc().title}</span>
              </button>
            )}
          </Show>
          <Show when={state.session()?.doc_id && state.document() === null}>
            <span
              class="pill doc-pill gone"
              title="O PDF desta sessão foi apagado da biblioteca"
            >
              <Icon name="book" size={14} />
              <span>Material removido</span>
            </span>
          </Show>
          <Show when={docError()}>
            {(error) => (
              <span class="pill doc-pill error" title={error()}>
                <Icon name="book" size={14} />
                <span>{error()}</span>
              </span>
            )}
          </Show>
          <Show when={state.session()}>
            {(session) => (
              <span class="pill phase-pill">
                <span
                  class={`dot ${sessionStatus(session())}`}
                  classList={{ live: state.busy() }}
                />
                <span>{sessionStatusLabel(session())}</span>
              </span>
            )}
          </Show>
        </div>
        <div class="session-body" ref={body}>
          <Show when={mapShown()}>
            <aside class="map-panel">
              <h2>Mapa da lição</h2>
              <LessonMap plan={state.session()?.plan ?? null} />
            </aside>
          </Show>
          <div class="chat-col">
            <div
              class="conversation"
              ref={(element) => {
                scroller = element;
                state.setScroller(element);
              }}
              onScroll={onScroll}
              onWheel={onReader}
              onKeyDown={onReader}
              onPointerDown={(event) => {
                // On the scroll bar, not on a message: a pick of an option moves nothing.
                if (event.target === scroller) onReader();
              }}
              onTouchMove={onReader}
              onClick={onConversationClick}
            >
              <div
                class="thread"
                ref={thread}
                style={{
                  "padding-top": gapPx() > 0 ? `${gapPx()}px` : undefined,
                }}
              >
                {/* The view of a reply arriving draws its newest pieces first for a reader at its end. */}
                <FollowContext.Provider value={state.following}>
                  <For each={rows()}>
                    {(key, index) => {
                      const stored = () => drawnByKey().get(key);
                      return (
                        <MessageView
                          m={stored() ?? streamingReply()}
                          streaming={stored() === undefined}
                          next={
                            state.shownMessages()[drawnFrom() + index() + 1]
                          }
                          pending={
                            stored() !== undefined &&
                            stored()!.id === pendingId()
                          }
                          readAnswered={state.readAnsweredFor(stored()?.id)}
                          selected={state.chosenOption()}
                          onSelect={(option) => state.setChosenOption(option)}
                        />
                      );
                    }}
                  </For>
                </FollowContext.Provider>
                <Show
                  when={
                    endDrawn() &&
                    state.session() &&
                    state.streamingText() === null &&
                    !state.busy()
                  }
                >
                  <ResumeCard
                    session={state.session()!}
                    messages={state.shownMessages()}
                    waiting={state.currentQuestion() !== null}
                    onContinue={() => state.answerField()?.focus()}
                  />
                </Show>
                <Show when={endDrawn() && state.turnError()}>
                  {(error) => (
                    <div class="turn-error">
                      <div class="error-box">{error()}</div>
                      <div class="error-actions">
                        <Show when={error().includes("Configura")}>
                          <button
                            type="button"
                            class="btn"
                            onClick={() =>
                              openSettings(settingsTabFor(error()))
                            }
                          >
                            Abrir Configurações
                          </button>
                        </Show>
                        <button
                          type="button"
                          class="btn"
                          onClick={() => void driver.runTurn()}
                        >
                          Tentar de novo
                        </button>
                      </div>
                    </div>
                  )}
                </Show>
              </div>
            </div>
            <div class="composer">
              <div class="presence">
                <Mascot size={64} mood={mood()} look={look()} />
                <Show when={state.busy()}>
                  <span class="turn-status">
                    {state.turnStatus() ?? "Escrevendo…"}
                  </span>
                </Show>
              </div>
              <div class="composer-fields">
                <Show when={state.currentQuestion()}>
                  <label class="confidence-field">
                    <span>Confiança</span>
                    <input
                      type="range"
                      min={0}
                      max={100}
                      step={5}
                      value={state.confidence()}
                      onInput={(event) =>
                        state.setConfidence(Number(event.currentTarget.value))
                      }
                    />
                    <span class="confidence-value">{`${state.confidence()}%`}</span>
                  </label>
                </Show>
                <Show when={thinkingOpen()}>
                  <textarea
                    class="thinking-field"
                    rows={2}
                    placeholder="Pensando alto: como você está raciocinando, o que te deixa em dúvida…"
                    value={state.thinking()}
                    onInput={(event) =>
                      state.setThinking(event.currentTarget.value)
                    }
                    onKeyDown={onFieldKey}
                  />
                </Show>
                <textarea
                  class="answer-field"
                  rows={2}
                  ref={(element) => state.setAnswerField(element)}
                  placeholder={placeholder()}
                  value={state.answer()}
                  onInput={(event) =>
                    state.setAnswer(event.currentTarget.value)
                  }
                  onKeyDown={onFieldKey}
                />
              </div>
              <div class="composer-actions">
                <MicButton
                  target={() => state.answerField()}
                  hint={state.session()?.title ?? ""}
                />
                <IconButton
                  class="icon-btn"
                  classList={{ on: thinkingOpen() }}
                  label="Campo de pensamento"
                  onClick={() => setThinkingOpen(!thinkingOpen())}
                >
                  <Icon name="book" size={16} />
                </IconButton>
                <IconButton
                  class="icon-btn"
                  classList={{ on: state.inkMode() }}
                  disabled={state.strokeCount() === 0}
                  label={
                    state.strokeCount() > 0
                      ? "Anexar o quadro à resposta"
                      : "Desenhe no quadro para anexar"
                  }
                  onClick={() => state.setInkMode(!state.inkMode())}
                >
                  <Icon name="attach" size={16} />
                </IconButton>
                <Show
                  when={state.busy()}
                  fallback={
                    <IconButton
                      class="send-btn"
                      label="Enviar (Enter; Shift+Enter quebra a linha)"
                      disabled={!state.canSend()}
                      onClick={() => void driver.sendAnswer()}
                    >
                      <Icon name="send" size={16} />
                    </IconButton>
                  }
                >
                  <IconButton
                    class="send-btn stop"
                    label="Parar"
                    onClick={() => state.runningTurn()?.cancel()}
                  >
                    <Icon name="stop" size={16} />
                  </IconButton>
                </Show>
              </div>
            </div>
          </div>
          <Show when={state.document() && state.viewerPage()}>
            <PdfViewer
              doc={state.document()!}
              page={state.viewerPage()!}
              onClose={() => state.setViewerPage(null)}
              onAsk={(page, text) => void driver.askAboutPage(page, text)}
              askBusy={state.busy()}
            />
          </Show>
          <InkPad
            open={inkOpen()}
            onToggle={() => setInkOpen(!inkOpen())}
            attention={state.currentQuestion()?.kind === "ink"}
            onChange={state.reportStrokeCount}
            ref={state.setInkPad}
          />
        </div>
      </div>
    </CiteContext.Provider>
  );
}
