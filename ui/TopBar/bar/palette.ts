// What the command palette lists for a query: pure, so the rules can be checked
// without a window.
import type { SearchResult, Session } from "../../ipc";
import {
  formatAge,
  goHome,
  navigate,
  openSettings,
  pickPdfs,
} from "../../store";
import {
  messageCountLabel,
  sessionStatus,
  sessionStatusLabel,
} from "../chat/status";

export const SEARCH_DELAY_MS = 90;
export const BLUR_CLOSE_MS = 120;
export const RECENT_LIMIT = 4;
export const ACTION_LIMIT = 3;
export const NOTHING_FOUND =
  "Nada nas sessões, nas conversas, nas ideias ou nos PDFs.";

/** Canonical decomposition, marks dropped, lower case. */
export function foldText(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

export function queryWords(q: string): string[] {
  return foldText(q)
    .split(/[^\p{L}\p{N}]+/u)
    .filter((word) => word !== "");
}

export type Segment = { text: string; mark: boolean };

function runs(text: string, marked: boolean[]): Segment[] {
  const out: Segment[] = [];
  for (let i = 0; i < text.length; i++) {
    const last = out[out.length - 1];
    if (last && last.mark === marked[i]) last.text += text[i];
    else out.push({ text: text[i]!, mark: marked[i]! });
  }
  return out;
}

/**
 * Marks every occurrence of every word. The positions come from the folded
 * text, so they only map back when folding kept the length.
 */
export function markWords(text: string, words: string[]): Segment[] {
  const folded = foldText(text);
  if (folded.length !== text.length || words.length === 0)
    return text === "" ? [] : [{ text, mark: false }];
  const marked = new Array<boolean>(text.length).fill(false);
  for (const word of words) {
    let at = folded.indexOf(word);
    while (at >= 0) {
      marked.fill(true, at, at + word.length);
      at = folded.indexOf(word, at + word.length);
    }
  }
  return runs(text, marked);
}

/** The search's snippets mark each hit with U+0002 before and U+0003 after. */
export function snippetSegments(snippet: string): Segment[] {
  const out: Segment[] = [];
  let mark = false;
  let text = "";
  const flush = () => {
    if (text !== "") out.push({ text, mark });
    text = "";
  };
  for (const ch of snippet) {
    if (ch === "\u0002" || ch === "\u0003") {
      flush();
      mark = ch === "\u0002";
    } else text += ch;
  }
  flush();
  return out;
}

export type PaletteAction = {
  label: string;
  icon: string;
  synonyms: string;
  hint: (due: number) => string | undefined;
  run: () => void;
};

const noHint = () => undefined;

export const PALETTE_ACTIONS: readonly PaletteAction[] = [
  {
    label: "Novo objetivo",
    icon: "plus",
    synonyms: "nova sessao aprender comecar estudar",
    hint: () => "Ctrl N",
    run: () => goHome(),
  },
  {
    label: "Revisar agora",
    icon: "repeat",
    synonyms: "revisao flashcards lembrar memoria",
    hint: (due) => (due !== 0 ? `${due} para hoje` : undefined),
    run: () => navigate({ name: "review" }),
  },
  {
    label: "Importar PDF",
    icon: "attach",
    synonyms: "material livro apostila arquivo enviar",
    hint: noHint,
    run: () => pickPdfs(),
  },
  {
    label: "Biblioteca",
    icon: "book",
    synonyms: "pdfs materiais livros",
    hint: noHint,
    run: () => navigate({ name: "library" }),
  },
  {
    label: "Grafo de conhecimento",
    icon: "graph",
    synonyms: "ideias mapa conceitos",
    hint: noHint,
    run: () => navigate({ name: "graph" }),
  },
  {
    label: "Sua conta",
    icon: "settings",
    synonyms: "configuracoes conta perfil email entrar sair login logout",
    hint: noHint,
    run: () => openSettings("account"),
  },
  {
    label: "Ditado e microfone",
    icon: "mic",
    synonyms: "configuracoes voz falar whisper",
    hint: noHint,
    run: () => openSettings("voice"),
  },
  {
    label: "Jeito do tutor",
    icon: "settings",
    synonyms: "configuracoes idioma nivel estilo tutor",
    hint: noHint,
    run: () => openSettings("tutor"),
  },
  {
    label: "Leitura e fonte",
    icon: "settings",
    synonyms: "configuracoes texto tamanho dislexia",
    hint: noHint,
    run: () => openSettings("reading"),
  },
];

export function matchingActions(words: string[]): PaletteAction[] {
  return PALETTE_ACTIONS.filter((action) => {
    const text = foldText(`${action.label} ${action.synonyms}`);
    return words.every((word) => text.includes(word));
  }).slice(0, ACTION_LIMIT);
}

export type PaletteItem = {
  key: string;
  group: string;
  run: () => void;
  icon: string;
  /** The status dot's class, for sessions, instead of an icon. */
  dot?: string;
  title: Segment[];
  subtitle: Segment[];
  hint?: string;
  /** The title may wrap to a second line (snippets). */
  twoLines?: boolean;
  badge?: boolean;
};

export type PaletteInput = {
  q: string;
  result: SearchResult | null;
  sessions: Session[];
  due: number;
  setGoalDraft: (text: string) => void;
};

const plain = (text: string): Segment[] =>
  text === "" ? [] : [{ text, mark: false }];

function actionItem(
  action: PaletteAction,
  words: string[],
  due: number,
): PaletteItem {
  return {
    key: `a${action.label}`,
    group: "Ações",
    run: action.run,
    icon: action.icon,
    title: markWords(action.label, words),
    subtitle: [],
    hint: action.hint(due),
  };
}

export function isEmptyResult(result: SearchResult): boolean {
  return (
    result.sessions.length === 0 &&
    result.messages.length === 0 &&
    result.ideas.length === 0 &&
    result.passages.length === 0
  );
}

export function paletteItems(input: PaletteInput): PaletteItem[] {
  const q = input.q.trim();
  if (q === "") {
    const recent: PaletteItem[] = input.sessions
      .slice(0, RECENT_LIMIT)
      .map((session) => ({
        key: `s${session.id}`,
        group: "Recentes",
        run: () => navigate({ name: "session", id: session.id }),
        icon: "layers",
        dot: sessionStatus(session),
        title: plain(session.title),
        subtitle: plain(
          `${sessionStatusLabel(session)} · ${messageCountLabel(session.message_count)} · ${formatAge(session.updated_at)}`,
        ),
      }));
    return [
      ...recent,
      ...PALETTE_ACTIONS.map((action) => actionItem(action, [], input.due)),
    ];
  }
  const words = queryWords(q);
  const items = matchingActions(words).map((action) =>
    actionItem(action, words, input.due),
  );
  const result = input.result;
  if (result) {
    for (const found of result.sessions)
      items.push({
        key: `s${found.id}`,
        group: "Sessões",
        run: () => navigate({ name: "session", id: found.id }),
        icon: "layers",
        title: markWords(found.title, words),
        subtitle: markWords(found.goal, words),
      });
    for (const hit of result.messages)
      items.push({
        key: `m${hit.id}`,
        group: "Nas conversas",
        run: () =>
          navigate({ name: "session", id: hit.session_id, focus: hit.id }),
        icon: hit.role === "user" ? "pen" : "sparkle",
        title: snippetSegments(hit.snippet),
        twoLines: true,
        subtitle: plain(
          `${hit.role === "user" ? "Você" : "Tutor"} em ${hit.session_title}`,
        ),
      });
    for (const idea of result.ideas)
      items.push({
        key: `i${idea.id}`,
        group: "Ideias aprendidas",
        run: () => navigate({ name: "graph", focus: idea.id }),
        icon: "graph",
        title: markWords(idea.label, words),
        subtitle: markWords(idea.statement, words),
      });
    // Two chunks of one document can start on one page with snippets of equal
    // length; the position keeps the key unique.
    result.passages.forEach((passage, index) =>
      items.push({
        key: `p${passage.doc_id}:${passage.page}:${passage.snippet.length}:${index}`,
        group: "Nos PDFs",
        run: () =>
          navigate({
            name: "library",
            doc: passage.doc_id,
            page: passage.page,
          }),
        icon: "book",
        title: snippetSegments(passage.snippet),
        twoLines: true,
        subtitle: plain(`${passage.doc_title} · p. ${passage.page}`),
      }),
    );
  }
  items.push({
    key: "ask",
    group: "Tutor",
    run: () => {
      input.setGoalDraft(q);
      goHome();
    },
    icon: "arrowRight",
    badge: true,
    title: plain(`Aprender sobre “${q}”`),
    subtitle: plain("Começa uma sessão com o tutor"),
  });
  return items;
}

const sameSegments = (a: Segment[], b: Segment[]) =>
  a.length === b.length &&
  a.every(
    (segment, i) => segment.text === b[i]!.text && segment.mark === b[i]!.mark,
  );

function sameView(a: PaletteItem, b: PaletteItem): boolean {
  return (
    a.group === b.group &&
    a.icon === b.icon &&
    a.dot === b.dot &&
    a.hint === b.hint &&
    a.twoLines === b.twoLines &&
    a.badge === b.badge &&
    sameSegments(a.title, b.title) &&
    sameSegments(a.subtitle, b.subtitle)
  );
}

/**
 * `next`, with each item that `previous` already shows the same way under
 * its key taken from `previous`: the list draws a row per item object, so a
 * keystroke redraws only the rows it changes. An item's key names what it
 * runs, so the older object runs the same thing.
 */
export function keepUnchanged(
  previous: readonly PaletteItem[],
  next: PaletteItem[],
): PaletteItem[] {
  if (previous.length === 0) return next;
  const shown = new Map(previous.map((item) => [item.key, item]));
  return next.map((item) => {
    const old = shown.get(item.key);
    return old && sameView(old, item) ? old : item;
  });
}

/** The line shown just before the "Tutor" group, if any. */
export function paletteStatus(
  q: string,
  result: SearchResult | null,
): string | null {
  if (q.trim() === "") return null;
  if (result === null) return "Procurando…";
  return isEmptyResult(result) ? NOTHING_FOUND : null;
}
