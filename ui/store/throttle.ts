/**
 * Passes values on at most once per `intervalMs`: the first at once, and one
 * arriving sooner waits for the rest of the interval, replaced by any newer one.
 * `now` passes a value at once; `cancel` drops the one waiting.
 */
export function makeThrottle<T>(
  apply: (value: T) => void,
  intervalMs: number,
): { push: (value: T) => void; now: (value: T) => void; cancel: () => void } {
  let passedAt = -Infinity;
  let waiting: { value: T } | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const cancel = () => {
    clearTimeout(timer);
    timer = undefined;
    waiting = undefined;
  };
  const now = (value: T) => {
    cancel();
    passedAt = performance.now();
    apply(value);
  };
  const push = (value: T) => {
    const wait = passedAt + intervalMs - performance.now();
    if (wait <= 0) {
      now(value);
      return;
    }
    waiting = { value };
    timer ??= setTimeout(() => {
      if (waiting) now(waiting.value);
    }, wait);
  };
  return { push, now, cancel };
}
