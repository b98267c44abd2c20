// TODO: Markdown rendering with TeX comes with the shared widgets. Until then
// there is no TeX renderer to fetch ahead of the first formula.
export function loadMath(): Promise<void> {
  return Promise.resolve();
}
