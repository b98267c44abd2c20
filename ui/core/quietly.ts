/**
 * Lets background work run unawaited. A failure is logged with `reason`, which says why
 * nobody needs to hear of it, and never reaches the caller: the answer always resolves.
 */
export function quietly(work: Promise<unknown>, reason: string): Promise<void> {
  return work.then(
    () => {},
    (error: unknown) => console.warn(`${reason}:`, error),
  );
}
