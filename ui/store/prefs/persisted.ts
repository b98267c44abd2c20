import { createSignal, type Accessor } from "solid-js";

export type Persisted<T> = [get: Accessor<T>, set: (value: T) => void];

const PREFIX = "zw.";

function readStored<T>(key: string, fallback: T): T {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return fallback;
    const value: unknown = JSON.parse(text);
    // A value of another type (hand-edited, or written by an older build) would
    // reach views that expect the default's type; treat it like a missing entry.
    const sameType =
      value !== null && fallback !== null && typeof value === typeof fallback;
    return sameType ? (value as T) : fallback;
  } catch {
    return fallback;
  }
}

/**
 * A signal kept in local storage under "zw." + name as JSON. The stored value is
 * read once, here; a failed write is dropped and the signal keeps the new value.
 */
export function createPersistedSignal<T>(
  name: string,
  fallback: T,
): Persisted<T> {
  const key = PREFIX + name;
  const [value, setValue] = createSignal<T>(readStored(key, fallback));
  const set = (next: T) => {
    setValue(() => next);
    try {
      localStorage.setItem(key, JSON.stringify(next));
    } catch {
      // Full or disabled storage must never break a view.
    }
  };
  return [value, set];
}
