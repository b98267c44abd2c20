/**
 * Numbers overlapping loads of one kind. `begin()` is called when a load starts;
 * the function it returns, called when that load has answered, says whether the
 * answer may be applied: true unless a later load has already applied its own.
 */
export function makeLatest(): { begin: () => () => boolean } {
  let started = 0;
  let applied = 0;
  return {
    begin() {
      const ticket = ++started;
      return () => {
        if (ticket <= applied) return false;
        applied = ticket;
        return true;
      };
    },
  };
}
