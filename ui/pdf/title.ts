const FILE_LIKE = /\.(doc|docx|tex|indd|pdf)$/i;
const PLACEHOLDER = /^(untitled|microsoft)/i;

/** The metadata title when it names the work; otherwise one made from the file name. */
export function chooseTitle(metaTitle: unknown, fileName: string): string {
  const meta = typeof metaTitle === "string" ? metaTitle.trim() : "";
  if (meta.length > 3 && !FILE_LIKE.test(meta) && !PLACEHOLDER.test(meta)) {
    return meta;
  }
  return fileName
    .replace(/\.pdf$/i, "")
    .replace(/_+/g, " ")
    .trim();
}
