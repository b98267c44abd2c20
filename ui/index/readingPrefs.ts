// TODO: the reading preferences (root properties, the reduce-motion attribute,
// fonts fetched on demand) come with the shared widgets. The shell calls this
// before its first render.
export function applyReadingPrefs(): void {}
