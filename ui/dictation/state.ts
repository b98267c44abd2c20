import { createSignal } from "solid-js";
import {
  ipcCommands,
  type DictationEvent,
  type VoiceModelListing,
} from "../ipc";
import {
  currentSettings,
  errorText,
  tutorPrefs,
  voiceModel as storedVoiceModel,
  setVoiceModel as storeVoiceModel,
} from "../store";
import { quietly } from "../core";

export const VOICE_MODELS = [
  {
    id: "base",
    label: "Rápido",
    hint: "O texto sai quase na hora. Erra mais em nomes e termos técnicos.",
  },
  {
    id: "small",
    label: "Equilibrado",
    hint: "Bom em português e rápido o bastante no processador.",
  },
  {
    id: "turbo",
    label: "Preciso",
    hint: "O que menos erra, inclusive termos difíceis. Rápido com placa de vídeo; no processador, lento.",
  },
] as const;

export type DictationPhase = "starting" | "listening" | "finishing";
export type DictationState = {
  owner: symbol;
  phase: DictationPhase;
  level: number;
};
export type DictationError = {
  owner: symbol;
  message: string;
  needsModel?: boolean;
};

export const [voiceSetup, setVoiceSetup] =
  createSignal<VoiceModelListing | null>(null);
export const voiceModels = () => voiceSetup()?.models ?? [];

/** The stored choice, else what the listing recommends for this machine. */
export const voiceModel = (): string =>
  storedVoiceModel() || voiceSetup()?.recommended || "small";
export const setVoiceModel = (id: string): void => {
  storeVoiceModel(id);
};

export const [downloads, setDownloads] = createSignal<
  ReadonlyMap<string, number>
>(new Map());
export const [dictation, setDictation] = createSignal<DictationState | null>(
  null,
);
export const [dictationError, setDictationError] =
  createSignal<DictationError | null>(null);

let startToken = { cancelled: false };

const HINT_LIMIT = 200;
const NO_MODEL =
  "Para ditar, baixe um modelo de voz. Ele roda neste computador.";
export const NOTHING_HEARD = "Não ouvi nada. Fale mais perto do microfone.";

export async function refreshVoiceModels(): Promise<void> {
  try {
    setVoiceSetup(await ipcCommands.dictationModels());
  } catch {
    // The previous listing stays; nothing to show the learner.
  }
}

function installed(id: string): boolean {
  return voiceModels().some((m) => m.id === id && m.installed);
}

/** Without a GPU the live text comes from base, so it goes along with any choice. */
export function voiceNeeds(id: string): string[] {
  return voiceSetup()?.gpu || id === "base" ? [id] : [id, "base"];
}

export async function downloadVoiceModel(id: string): Promise<void> {
  if (downloads().has(id)) return;
  const put = (bytes: number) => setDownloads((m) => new Map(m).set(id, bytes));
  put(0);
  let failure: unknown = null;
  try {
    await ipcCommands.dictationDownload(id, put);
  } catch (e) {
    failure = e;
  }
  setDownloads((m) => {
    const next = new Map(m);
    next.delete(id);
    return next;
  });
  await refreshVoiceModels();
  if (failure !== null) throw failure;
}

/** Runs in the background after start-up: one download at a time, the choice first. */
export async function prepareVoice(): Promise<void> {
  await refreshVoiceModels();
  for (const id of voiceNeeds(voiceModel())) {
    if (installed(id)) continue;
    try {
      await downloadVoiceModel(id);
    } catch {
      // Background preparation stays silent; the voice tab shows failures.
    }
  }
}

export function languageCode(
  language: string,
  browser: string = navigator.language,
): string {
  const lang = language === "auto" ? browser || "auto" : language;
  const code = (lang.split("-")[0] ?? lang).toLowerCase();
  // Under the C locale the webview reports "C", which names no language.
  return language === "auto" && !/^[a-z]{2,3}$/.test(code) ? "auto" : code;
}

/** At most `limit` UTF-16 units, never ending on the first half of a pair. */
export function cutUtf16(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  const end = last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit;
  return text.slice(0, end);
}

export type FieldWriter = {
  partial: (text: string) => void;
  settle: (text: string) => void;
};

export function fieldWriter(
  field: HTMLInputElement | HTMLTextAreaElement,
): FieldWriter {
  const cursor = () => field.selectionStart ?? field.value.length;
  let anchor = cursor();
  let partial = "";

  const write = (text: string): string => {
    if (field.value.slice(anchor, anchor + partial.length) !== partial) {
      // The learner edited meanwhile: the old partial stays as typed text.
      anchor = cursor();
      partial = "";
    }
    const before = field.value.slice(0, anchor);
    const prefix = text && before && !/\s$/.test(before) ? " " : "";
    const inserted = prefix + text;
    field.value =
      before + inserted + field.value.slice(anchor + partial.length);
    const end = anchor + inserted.length;
    field.setSelectionRange(end, end);
    field.scrollTop = field.scrollHeight;
    field.dispatchEvent(new Event("input", { bubbles: true }));
    return inserted;
  };

  return {
    partial: (text) => {
      partial = write(text);
    },
    settle: (text) => {
      const inserted = write(text);
      anchor += inserted.length;
      partial = "";
    },
  };
}

function modelMissing(owner: symbol, id: string): boolean {
  if (installed(id)) return false;
  const got = downloads().get(id);
  const size = voiceModels().find((m) => m.id === id)?.bytes;
  const message =
    got !== undefined && size
      ? `O modelo de voz está baixando (${Math.floor((got / size) * 100)}%). O ditado funciona assim que terminar.`
      : NO_MODEL;
  setDictationError({ owner, message, needsModel: got === undefined });
  return true;
}

// Level counts only once listening; texts are written in every phase.
function eventsOf(
  token: { cancelled: boolean },
  owner: symbol,
  writer: FieldWriter,
): (event: DictationEvent) => void {
  return (event) => {
    if (token.cancelled) return;
    if (event.type === "level") {
      const level = event.value;
      setDictation((now) =>
        now?.owner === owner && now.phase === "listening"
          ? { ...now, level }
          : now,
      );
    } else if (event.type === "partial") writer.partial(event.text);
    else writer.settle(event.text);
  };
}

export async function startDictation(
  owner: symbol,
  writer: FieldWriter,
  hint = "",
): Promise<void> {
  if (dictation()) return;
  setDictationError(null);
  // Claim the one dictation before any await so a second press finds it taken.
  setDictation({ owner, phase: "starting", level: 0 });
  const token = { cancelled: false };
  startToken = token;
  if (voiceSetup() === null) await refreshVoiceModels();
  if (token.cancelled) return;
  const id = voiceModel();
  if (modelMissing(owner, id)) {
    setDictation(null);
    return;
  }
  const language = languageCode(tutorPrefs(currentSettings()).language);
  try {
    await ipcCommands.dictationStart(
      id,
      language,
      cutUtf16(hint, HINT_LIMIT),
      eventsOf(token, owner, writer),
    );
    if (!token.cancelled && dictation()?.owner === owner)
      setDictation({ owner, phase: "listening", level: 0 });
  } catch (e) {
    if (token.cancelled) return;
    setDictation(null);
    setDictationError({ owner, message: errorText(e) });
  }
}

export async function stopDictation(): Promise<void> {
  const now = dictation();
  if (now?.phase !== "listening") return;
  const owner = now.owner;
  setDictation({ owner, phase: "finishing", level: 0 });
  try {
    const transcript = await ipcCommands.dictationStop();
    if (!transcript) setDictationError({ owner, message: NOTHING_HEARD });
  } catch (e) {
    setDictationError({ owner, message: errorText(e) });
  }
  if (dictation()?.owner === owner) setDictation(null);
}

export function cancelDictation(): void {
  if (!dictation()) return;
  startToken.cancelled = true;
  setDictation(null);
  void quietly(
    ipcCommands.dictationCancel(),
    "the page has let the dictation go; what it still sends reaches no owner",
  );
}
