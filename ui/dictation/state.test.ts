import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type DictationEvent } from "../ipc";
import { deferred, fakeOf } from "../ipc/fake";
import { setVoiceModel as storeVoiceModel } from "../store";
import {
  NOTHING_HEARD,
  cancelDictation,
  cutUtf16,
  dictation,
  dictationError,
  downloadVoiceModel,
  downloads,
  fieldWriter,
  languageCode,
  prepareVoice,
  setDictation,
  setDictationError,
  setDownloads,
  setVoiceSetup,
  startDictation,
  stopDictation,
  type FieldWriter,
} from ".";

vi.mock("../ipc", async (orig) =>
  (await import("../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
const owner = Symbol("a");

function listing(
  installed: string[],
  gpu: string | null = null,
  recommended = "base",
) {
  return {
    gpu,
    recommended,
    models: [
      { id: "base", bytes: 60e6, installed: installed.includes("base") },
      { id: "small", bytes: 190e6, installed: installed.includes("small") },
      { id: "turbo", bytes: 574e6, installed: installed.includes("turbo") },
    ],
  };
}

function area(value: string, cursor = value.length) {
  const field = document.createElement("textarea");
  document.body.append(field);
  field.value = value;
  field.setSelectionRange(cursor, cursor);
  return field;
}

beforeEach(() => {
  setVoiceSetup(null);
  setDictation(null);
  setDictationError(null);
  storeVoiceModel("");
  setDownloads(new Map());
});
afterEach(() => {
  vi.resetAllMocks();
  document.body.innerHTML = "";
});

describe("languageCode", () => {
  it.each([
    ["pt-BR", "de-DE", "pt"],
    ["auto", "en-US", "en"],
    ["auto", "", "auto"],
    ["auto", "C", "auto"],
    ["auto", "POSIX", "auto"],
    ["EN", "pt-BR", "en"],
  ])("%s with browser %s gives %s", (language, browser, code) => {
    expect(languageCode(language, browser)).toBe(code);
  });
});

describe("cutUtf16", () => {
  it("keeps a pair whole at the limit", () => {
    const title = "a".repeat(199) + "🎓";
    expect(cutUtf16(title, 200)).toBe("a".repeat(199));
    expect(cutUtf16("a".repeat(198) + "🎓x", 200)).toBe("a".repeat(198) + "🎓");
    expect(cutUtf16("curta 🎓", 200)).toBe("curta 🎓");
  });
});

describe("fieldWriter", () => {
  it("replaces a partial by the next one and settles the final text", () => {
    const field = area("Quero estudar");
    const w = fieldWriter(field);
    w.partial("fot");
    w.partial("fotossíntese");
    expect(field.value).toBe("Quero estudar fotossíntese");
    w.settle("fotossíntese.");
    w.partial("e");
    expect(field.value).toBe("Quero estudar fotossíntese. e");
    expect(field.selectionStart).toBe(field.value.length);
  });

  it("leaves a stale partial and writes at the new cursor", () => {
    const field = area("abc");
    const w = fieldWriter(field);
    w.partial("um");
    field.value = "abc uXm";
    field.setSelectionRange(0, 0);
    w.partial("dois");
    expect(field.value).toBe("doisabc uXm");
  });

  it.each([
    ["after a word", "oi", "oi texto"],
    ["after a space", "oi ", "oi texto"],
    ["after a newline", "oi\n", "oi\ntexto"],
    ["into an empty field", "", "texto"],
  ])("space rule %s", (_name, before, after) => {
    const field = area(before);
    fieldWriter(field).settle("texto");
    expect(field.value).toBe(after);
  });

  it("an empty settle removes the partial", () => {
    const field = area("oi");
    const w = fieldWriter(field);
    w.partial("tchau");
    w.settle("");
    expect(field.value).toBe("oi");
    w.settle("fim");
    expect(field.value).toBe("oi fim");
  });

  it("tells the field's handlers with a bubbling input event", () => {
    const field = area("");
    const seen = vi.fn();
    document.body.addEventListener("input", seen);
    fieldWriter(field).partial("x");
    expect(seen).toHaveBeenCalledOnce();
    document.body.removeEventListener("input", seen);
  });
});

function recorder(): FieldWriter & { log: string[] } {
  const log: string[] = [];
  return {
    log,
    partial: (t) => log.push(`p:${t}`),
    settle: (t) => log.push(`s:${t}`),
  };
}

function startCall() {
  const answer = deferred<null>();
  let send!: (e: DictationEvent) => void;
  ipc.dictationStart.mockImplementation((_m, _l, _h, onEvent) => {
    send = onEvent;
    return answer.promise;
  });
  return { answer, send: (e: DictationEvent) => send(e) };
}

describe("startDictation", () => {
  it.each([
    ["no download running", undefined, true, /^Para ditar, baixe/],
    ["a download running", 29.9e6, false, /baixando \(49%\)/],
  ])("model missing, %s", async (_name, got, needsModel, text) => {
    setVoiceSetup(listing([]));
    if (got !== undefined) {
      const dl = deferred<null>();
      ipc.dictationDownload.mockImplementation((_id, onProgress) => {
        onProgress(got);
        return dl.promise;
      });
      void downloadVoiceModel("base");
    }
    await startDictation(owner, recorder());
    expect(dictation()).toBeNull();
    expect(dictationError()).toMatchObject({ owner, needsModel });
    expect(dictationError()?.message).toMatch(text);
    expect(ipc.dictationStart).not.toHaveBeenCalled();
  });

  it("drops level events while starting and writes texts in every phase", async () => {
    setVoiceSetup(listing(["base"]));
    storeVoiceModel("base");
    const w = recorder();
    const call = startCall();
    const started = startDictation(owner, w, "a".repeat(199) + "🎓");
    await vi.waitFor(() => expect(ipc.dictationStart).toHaveBeenCalled());
    expect(ipc.dictationStart.mock.calls[0]?.[2]).toHaveLength(199);
    call.send({ type: "level", value: 0.9 });
    expect(dictation()).toMatchObject({ phase: "starting", level: 0 });
    call.answer.resolve(null);
    await started;
    call.send({ type: "level", value: 0.4 });
    expect(dictation()).toMatchObject({ phase: "listening", level: 0.4 });
    call.send({ type: "partial", text: "ol" });
    const stop = deferred<string>();
    ipc.dictationStop.mockReturnValue(stop.promise);
    const stopped = stopDictation();
    expect(dictation()?.phase).toBe("finishing");
    call.send({ type: "text", text: "olá" });
    stop.resolve("olá");
    await stopped;
    expect(w.log).toEqual(["p:ol", "s:olá"]);
    expect(dictation()).toBeNull();
    expect(dictationError()).toBeNull();
  });

  it("ignores a cancelled start's events and answer", async () => {
    setVoiceSetup(listing(["base"]));
    storeVoiceModel("base");
    const w = recorder();
    const call = startCall();
    const started = startDictation(owner, w);
    await vi.waitFor(() => expect(ipc.dictationStart).toHaveBeenCalled());
    cancelDictation();
    expect(dictation()).toBeNull();
    expect(ipc.dictationCancel).toHaveBeenCalledOnce();
    call.send({ type: "partial", text: "tarde" });
    call.answer.resolve(null);
    await started;
    expect(w.log).toEqual([]);
    expect(dictation()).toBeNull();
  });

  it("shows the back end's refusal and an empty transcript", async () => {
    setVoiceSetup(listing(["base"]));
    storeVoiceModel("base");
    ipc.dictationStart.mockRejectedValueOnce(
      new Error("O microfone não respondeu."),
    );
    await startDictation(owner, recorder());
    expect(dictation()).toBeNull();
    expect(dictationError()?.message).toBe("O microfone não respondeu.");

    ipc.dictationStart.mockResolvedValueOnce(null);
    await startDictation(owner, recorder());
    ipc.dictationStop.mockResolvedValueOnce("");
    await stopDictation();
    expect(dictationError()?.message).toBe(NOTHING_HEARD);
    expect(dictation()).toBeNull();
  });
});

describe("download order", () => {
  function pacedDownloads() {
    const pending = new Map<string, (v: null) => void>();
    ipc.dictationDownload.mockImplementation(
      (id) =>
        new Promise<null>((resolve) => {
          pending.set(id, resolve);
        }),
    );
    return pending;
  }

  it.each([
    ["no choice, no GPU", "", null, "base", ["base"]],
    ["no choice, a GPU", "", "RTX", "turbo", ["turbo"]],
    ["small, no GPU", "small", null, "base", ["small", "base"]],
  ])("prepareVoice with %s", async (_name, stored, gpu, recommended, order) => {
    storeVoiceModel(stored);
    ipc.dictationModels.mockResolvedValue(listing([], gpu, recommended));
    const pending = pacedDownloads();
    const done = prepareVoice();
    for (const [i, id] of order.entries()) {
      await vi.waitFor(() =>
        expect(ipc.dictationDownload).toHaveBeenCalledTimes(i + 1),
      );
      expect(ipc.dictationDownload.mock.calls[i]?.[0]).toBe(id);
      expect([...downloads().keys()]).toEqual([id]);
      pending.get(id)?.(null);
    }
    await done;
    expect(ipc.dictationDownload).toHaveBeenCalledTimes(order.length);
    expect(downloads().size).toBe(0);
  });

  it("never starts a second download of one model, and passes failures on", async () => {
    setVoiceSetup(listing([]));
    const pending = pacedDownloads();
    const first = downloadVoiceModel("small");
    await downloadVoiceModel("small");
    expect(ipc.dictationDownload).toHaveBeenCalledOnce();
    pending.get("small")?.(null);
    await first;
    ipc.dictationDownload.mockRejectedValueOnce(
      new Error("Não consegui baixar o modelo (HTTP 404)."),
    );
    await expect(downloadVoiceModel("small")).rejects.toThrow("HTTP 404");
    expect(downloads().has("small")).toBe(false);
  });
});
