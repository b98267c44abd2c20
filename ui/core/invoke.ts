import { bridge } from "./bridge";
import { Channel, registerChannel, releaseChannel } from "./channel";

export type InvokeArgs = Record<string, unknown> | Uint8Array;

export interface InvokeOptions {
  /** Headers sent with the call; a raw-body command reads them (e.g. "x-doc-id"). */
  headers?: Record<string, string>;
}

function channelsOf(args: InvokeArgs): Channel<never>[] {
  if (args instanceof Uint8Array) return [];
  return Object.values(args).filter(
    (value): value is Channel<never> => value instanceof Channel,
  );
}

function countsOf(header: string | null): Record<string, number> {
  if (!header) return {};
  try {
    const parsed: unknown = JSON.parse(header);
    return parsed && typeof parsed === "object"
      ? (parsed as Record<string, number>)
      : {};
  } catch {
    return {};
  }
}

async function errorText(response: Response): Promise<string> {
  const text = await response.text();
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === "string" ? parsed : text;
  } catch {
    return text || `the call failed with status ${response.status}`;
  }
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Calls a back-end command by name with JSON arguments (channels among them) or a raw body.
 * Resolves with the command's JSON answer, or an ArrayBuffer for a raw answer; rejects with an
 * Error whose message is the command's error text, unchanged. A call with channels settles only
 * after every message its channels sent before the answer has reached its handler.
 */
export async function invoke<T>(
  cmd: string,
  args: InvokeArgs = {},
  options: InvokeOptions = {},
): Promise<T> {
  const shell = bridge();
  const channels = channelsOf(args);
  for (const channel of channels) registerChannel(channel);

  const headers: Record<string, string> = { ...options.headers };
  let body: BodyInit;
  if (args instanceof Uint8Array) {
    headers["content-type"] = "application/octet-stream";
    body = args as Uint8Array<ArrayBuffer>; // sent as it is: no copy of a large file
  } else {
    headers["content-type"] = "application/json";
    body = JSON.stringify(args);
  }
  headers[shell.keyHeader] = shell.key;

  let response: Response;
  try {
    response = await fetch(shell.endpoint + encodeURIComponent(cmd), {
      method: "POST",
      headers,
      body,
    });
  } catch (error) {
    for (const channel of channels) releaseChannel(channel);
    throw new Error(messageOf(error));
  }

  const counts = countsOf(response.headers.get(shell.channelsHeader));
  const waits: Promise<void>[] = [];
  for (const channel of channels) {
    const count = counts[String(channel.id)];
    if (count === undefined) {
      releaseChannel(channel); // the call never reached the point where its channels open
    } else {
      waits.push(channel.waitFor(count));
    }
  }

  let outcome: { ok: true; value: T } | { ok: false; message: string };
  if (!response.ok) {
    outcome = { ok: false, message: await errorText(response) };
  } else if (
    (response.headers.get("content-type") ?? "").startsWith(
      "application/octet-stream",
    )
  ) {
    outcome = { ok: true, value: (await response.arrayBuffer()) as T };
  } else {
    outcome = { ok: true, value: (await response.json()) as T };
  }
  await Promise.all(waits);
  if (!outcome.ok) throw new Error(outcome.message);
  return outcome.value;
}

/** Calls command `cmd` of plug-in `plugin` ("plugin:<plugin>|<cmd>"). */
export function invokePlugin<T>(
  plugin: string,
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return invoke<T>(`plugin:${plugin}|${cmd}`, args);
}
