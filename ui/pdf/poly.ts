// Async iteration of ReadableStream, which this WebKit's JavaScriptCore lacks and pdf.js uses
// (`for await` over a stream). Loaded before pdf.js in the page and in its worker; does nothing
// where the engine has it.
type Values = (
  this: ReadableStream<unknown>,
  options?: { preventCancel?: boolean },
) => AsyncGenerator<unknown, void, undefined>;

const proto = (
  typeof ReadableStream === "function" ? ReadableStream.prototype : undefined
) as (ReadableStream<unknown> & Record<symbol, unknown>) | undefined;

if (proto && typeof proto[Symbol.asyncIterator] !== "function") {
  const values: Values = async function* values(this, options = {}) {
    const reader = this.getReader();
    let finished = false;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) {
          finished = true;
          return;
        }
        yield value;
      }
    } catch (error) {
      finished = true; // an errored stream has nothing to cancel
      throw error;
    } finally {
      if (!finished && !options.preventCancel) await reader.cancel();
      reader.releaseLock();
    }
  };
  for (const key of ["values", Symbol.asyncIterator]) {
    Object.defineProperty(proto, key, {
      value: values,
      writable: true,
      configurable: true,
      enumerable: false,
    });
  }
}

export {};
