// Under happy-dom the sanitiser runs but lets markup through: the module must
// notice and show only text.
import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./render";

describe("renderMarkdown on a DOM where sanitising fails", () => {
  it("shows the text escaped, markup and all", () => {
    expect(renderMarkdown('**a** <img src="x" onerror="alert(1)">')).toBe(
      '<p>**a** &lt;img src="x" onerror="alert(1)"&gt;</p>',
    );
  });
});
