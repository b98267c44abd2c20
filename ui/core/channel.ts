import { bridge, type BatchEntry, type Bridge } from "./bridge";

/** The form a channel argument takes in a call's JSON; the shell turns it into a channel. */
export interface ChannelMarker {
  __channel__: number;
}

let nextId = 1;
const open = new Map<number, Channel<never>>();
let listeningTo: Bridge | null = null;

/**
 * A message channel from the back end to one call. Pass it as an argument value; each message
 * the command sends reaches `onmessage` once, in order. It stays open until the back end drops
 * its last handle, which may be long after the call answered.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  #delivered = 0;
  #waiters: { count: number; resolve: () => void }[] = [];

  constructor(onmessage?: (message: T) => void) {
    this.id = nextId++;
    if (onmessage) this.onmessage = onmessage;
  }

  toJSON(): ChannelMarker {
    return { __channel__: this.id };
  }

  /** How many messages have reached `onmessage` so far. */
  get delivered(): number {
    return this.#delivered;
  }

  /** Resolves once `count` messages have been delivered. */
  waitFor(count: number): Promise<void> {
    if (this.#delivered >= count) return Promise.resolve();
    return new Promise((resolve) => this.#waiters.push({ count, resolve }));
  }

  /** @internal The shell delivered message number `n`. */
  deliver(n: number, message: T): void {
    if (n <= this.#delivered) return;
    this.#delivered = n;
    try {
      this.onmessage(message);
    } catch (error) {
      // One failing handler call must not stop the messages after it.
      console.error(error);
    }
    const ready = this.#waiters.filter((waiter) => waiter.count <= n);
    this.#waiters = this.#waiters.filter((waiter) => waiter.count > n);
    for (const waiter of ready) waiter.resolve();
  }
}

function receive(batch: BatchEntry[]): void {
  for (const [id, n, message] of batch) {
    const channel = open.get(id);
    if (!channel) continue; // a channel of an earlier page, or already released
    if (n === 0) {
      open.delete(id);
    } else {
      channel.deliver(n, message as never);
    }
  }
}

/** @internal Makes `channel` reachable by the shell's batches for the call about to be made. */
export function registerChannel(channel: Channel<never>): void {
  const shell = bridge();
  if (listeningTo !== shell) {
    shell.receive(receive);
    listeningTo = shell;
  }
  open.set(channel.id, channel);
}

/** @internal The shell never opened it (the call was refused before it ran). */
export function releaseChannel(channel: Channel<never>): void {
  open.delete(channel.id);
}

/** @internal For tests: whether a channel still receives messages. */
export function isOpen(channel: Channel<never>): boolean {
  return open.has(channel.id);
}
