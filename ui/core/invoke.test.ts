import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BatchEntry, Bridge } from "./bridge";
import { Channel, isOpen } from "./channel";
import { invoke, invokePlugin } from "./invoke";
import { getCurrentWindow } from "../ipc/window";

type Sent = { url: string; init: RequestInit };

let sent: Sent[];
let receiver: ((batch: BatchEntry[]) => void) | null;
let answer: (call: Sent) => Response | Promise<Response>;

const BRIDGE: Omit<Bridge, "receive" | "onCloseRequested"> = {
  key: "0123456789abcdefghij",
  label: "main",
  automation: false,
  endpoint: "nivora://localhost/__ipc/",
  keyHeader: "x-nivora-invoke-key",
  channelsHeader: "x-nivora-channels",
};

function json(
  value: unknown,
  status = 200,
  headers: Record<string, string> = {},
): Response {
  return new Response(JSON.stringify(value), {
    status,
    headers: { "content-type": "application/json", ...headers },
  });
}

function deliver(...batch: BatchEntry[]): void {
  receiver?.(batch);
}

function headersOf(call: Sent): Record<string, string> {
  return call.init.headers as Record<string, string>;
}

beforeEach(() => {
  sent = [];
  receiver = null;
  answer = () => json(null);
  Object.defineProperty(window, "__NIVORA_IPC__", {
    configurable: true,
    value: {
      ...BRIDGE,
      receive: (fn: (batch: BatchEntry[]) => void) => (receiver = fn),
    },
  });
  vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
    const call = { url, init };
    sent.push(call);
    return Promise.resolve(answer(call));
  });
});

afterEach(() => {
  delete (window as { __NIVORA_IPC__?: Bridge }).__NIVORA_IPC__;
});

describe("invoke", () => {
  it("posts the JSON arguments with the run's key to the command's address", async () => {
    answer = () => json({ theme: "dark" });
    await expect(invoke("settings_get", { a: 1 })).resolves.toEqual({
      theme: "dark",
    });
    const [call] = sent;
    expect(call?.url).toBe("nivora://localhost/__ipc/settings_get");
    expect(call?.init.method).toBe("POST");
    expect(call?.init.body).toBe('{"a":1}');
    expect(headersOf(call!)).toMatchObject({
      "content-type": "application/json",
      "x-nivora-invoke-key": BRIDGE.key,
    });
  });

  it("encodes plug-in names, which carry ':' and '|'", async () => {
    await invokePlugin("window", "minimize", { label: "main" });
    expect(sent[0]?.url).toBe(
      "nivora://localhost/__ipc/plugin%3Awindow%7Cminimize",
    );
    await getCurrentWindow().toggleMaximize();
    expect(sent[1]?.url).toBe(
      "nivora://localhost/__ipc/plugin%3Awindow%7Ctoggle_maximize",
    );
    expect(sent[1]?.init.body).toBe('{"label":"main"}');
  });

  it("rejects with the command's error text unchanged", async () => {
    answer = () => json("Command nope not found", 400);
    const failure = await invoke("nope").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("Command nope not found");
  });

  it("rejects with an Error when the request itself fails", async () => {
    answer = () => Promise.reject(new TypeError("Load failed"));
    await expect(invoke("settings_get")).rejects.toThrow("Load failed");
  });

  it("sends raw bytes with their headers and resolves a raw answer as bytes", async () => {
    answer = () =>
      new Response(new Uint8Array([9, 8, 7]), {
        headers: { "content-type": "application/octet-stream" },
      });
    const bytes = new Uint8Array([1, 2, 3]);
    const result = await invoke<ArrayBuffer>("doc_file_put", bytes, {
      headers: { "x-doc-id": "d1" },
    });
    expect([...new Uint8Array(result)]).toEqual([9, 8, 7]);
    expect(sent[0]?.init.body).toBe(bytes);
    expect(headersOf(sent[0]!)).toMatchObject({
      "content-type": "application/octet-stream",
      "x-doc-id": "d1",
    });
  });

  it("rejects outside the desktop shell", async () => {
    delete (window as { __NIVORA_IPC__?: Bridge }).__NIVORA_IPC__;
    await expect(invoke("settings_get")).rejects.toThrow(
      "bridge is not available",
    );
  });
});

describe("channels", () => {
  it("are sent as markers and settle the call only after the messages sent before the answer", async () => {
    const got: unknown[] = [];
    const channel = new Channel<{ n: number }>((message) => got.push(message));
    answer = () =>
      json({ sent: 2 }, 200, {
        "x-nivora-channels": JSON.stringify({ [channel.id]: 2 }),
      });

    let settled = false;
    const call = invoke("dictation_download", {
      id: "base",
      onProgress: channel,
    }).then((value) => {
      settled = true;
      return value;
    });
    expect(sent[0]?.init.body).toBe(
      JSON.stringify({ id: "base", onProgress: { __channel__: channel.id } }),
    );

    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(settled).toBe(false); // the answer came first; its two messages have not

    deliver([channel.id, 1, { n: 1 }]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(settled).toBe(false);

    deliver([channel.id, 2, { n: 2 }]);
    await expect(call).resolves.toEqual({ sent: 2 });
    expect(got).toEqual([{ n: 1 }, { n: 2 }]);
  });

  it("keep delivering after a handler throws, and until the back end closes them", async () => {
    const got: number[] = [];
    const channel = new Channel<number>((n) => {
      got.push(n);
      if (n === 1) throw new Error("handler failed");
    });
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    answer = () =>
      json("stream-1", 200, {
        "x-nivora-channels": JSON.stringify({ [channel.id]: 0 }),
      });

    await expect(invoke("llm_stream", { onEvent: channel })).resolves.toBe(
      "stream-1",
    );
    deliver([channel.id, 1, 1], [channel.id, 2, 2]);
    expect(got).toEqual([1, 2]);
    expect(quiet).toHaveBeenCalledOnce();

    deliver([channel.id, 0]);
    expect(isOpen(channel)).toBe(false);
    deliver([channel.id, 3, 3]);
    expect(got).toEqual([1, 2]);
  });

  it("are released when the call was refused before they opened", async () => {
    const channel = new Channel<number>();
    answer = () => json("invalid invoke key", 403);
    await expect(
      invoke("dictation_start", { onEvent: channel }),
    ).rejects.toThrow("invalid invoke key");
    expect(isOpen(channel)).toBe(false);
  });

  it("drop messages of unknown channels", () => {
    const other = new Channel<number>();
    expect(() => deliver([other.id + 1000, 1, 5])).not.toThrow();
  });

  it("settle a failed call after its messages too, then reject", async () => {
    const got: number[] = [];
    const channel = new Channel<number>((n) => got.push(n));
    answer = () =>
      json("download failed", 400, {
        "x-nivora-channels": JSON.stringify({ [channel.id]: 1 }),
      });
    const call = invoke("dictation_download", { id: "x", onProgress: channel });
    await new Promise((resolve) => setTimeout(resolve, 0));
    deliver([channel.id, 1, 10]);
    await expect(call).rejects.toThrow("download failed");
    expect(got).toEqual([10]);
  });
});
