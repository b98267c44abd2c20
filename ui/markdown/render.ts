import DOMPurify from "dompurify";
import {
  Lexer,
  Marked,
  Parser,
  type Links,
  type TokenizerAndRendererExtension,
} from "marked";
import { mathPlaceholder, mathReady, typesetMath } from "./math";

type MathToken = { type: string; raw: string; tex: string };

function firstOf(src: string, pattern: RegExp): number | undefined {
  const index = src.search(pattern);
  return index < 0 ? undefined : index;
}

// Display math stands on lines of its own: "$$" or "\[" at the start of a
// line and nothing but spaces after the first close. The parser clips a
// paragraph where a block may start, so the start test reports only starts
// after a line break (it sees the paragraph from its second character on): a
// start in the middle of a sentence would split the sentence.
const BLOCK_MATH =
  /^ {0,3}(?:\$\$((?:(?!\$\$)[\s\S])+?)\$\$|\\\[((?:(?!\\\])[\s\S])+?)\\\])[ \t]*(?:\n|$)/;

const blockMath: TokenizerAndRendererExtension = {
  name: "mathBlock",
  level: "block",
  start(src) {
    const index = firstOf(src, /\n {0,3}(?:\$\$|\\\[)/);
    return index === undefined ? undefined : index + 1;
  },
  tokenizer(src) {
    const match = BLOCK_MATH.exec(src);
    if (!match) return undefined;
    const tex = (match[1] ?? match[2] ?? "").trim();
    return { type: "mathBlock", raw: match[0], tex };
  },
  renderer(token) {
    return `${mathPlaceholder((token as MathToken).tex, true)}\n`;
  },
};

// In order: "$$…$$" without "$" inside; "$…$" opening before a non-space,
// closing after a non-space and not before a digit (so "R$ 5" and "$5 e $10"
// stay text); "\(…\)".
const INLINE_MATH = [
  /^\$\$([^$]+?)\$\$/,
  /^\$(?!\s)((?:\\\$|[^$\n])+?)(?<!\s)\$(?!\d)/,
  /^\\\(([\s\S]+?)\\\)/,
];

const inlineMath: TokenizerAndRendererExtension = {
  name: "mathInline",
  level: "inline",
  start(src) {
    return firstOf(src, /\$|\\\(/);
  },
  tokenizer(src) {
    for (const pattern of INLINE_MATH) {
      const match = pattern.exec(src);
      if (match) return { type: "mathInline", raw: match[0], tex: match[1] };
    }
    return undefined;
  },
  renderer(token) {
    return mathPlaceholder((token as MathToken).tex, false);
  },
};

// A line of only "=" or "-" under paragraph text (a setext heading's underline).
const UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
const BLANK = /^[ \t]*$/;

/** Whether a line of the paragraph at the start of `src` could underline it. */
function hasUnderline(src: string): boolean {
  let start = src.indexOf("\n");
  while (start >= 0) {
    const end = src.indexOf("\n", start + 1);
    const line = src.slice(start + 1, end < 0 ? undefined : end);
    if (BLANK.test(line)) return false;
    if (UNDERLINE.test(line)) return true;
    start = end;
  }
  return false;
}

const parser = new Marked({
  gfm: true,
  breaks: true,
  extensions: [blockMath, inlineMath],
  tokenizer: {
    // The setext heading rule runs in the webview's slow regex interpreter, char by char over
    // the whole paragraph: a 100,000-character line took seconds. A paragraph without an
    // underline cannot be such a heading, so the rule is tried (false: the parser's own) only
    // when it has one.
    lheading(src) {
      return hasUnderline(src) ? false : undefined;
    },
  },
});

// The model's markup shapes its own message only: nothing that styles, positions or covers
// the page (style elements and attributes, the page's own classes and ids, forms, dialogs,
// popovers, SVG and MathML, which carry CSS of their own).
const MODEL_MARKUP = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: ["style", "link", "base", "meta", "form", "dialog", "template"],
  FORBID_ATTR: [
    "style",
    "id",
    "popover",
    "popovertarget",
    "popovertargetaction",
  ],
};
// The parser's own classes: a code block's language.
const KEPT_CLASS = /^language-[\w+#.-]+$/;

const purify = DOMPurify(window);
purify.addHook("uponSanitizeAttribute", (_node, data) => {
  if (data.attrName !== "class") return;
  data.attrValue = data.attrValue
    .split(/\s+/)
    .filter((name) => KEPT_CLASS.test(name))
    .join(" ");
  if (data.attrValue === "") data.keepAttr = false;
});
purify.addHook("afterSanitizeAttributes", (node) => {
  if (node instanceof Element && node.localName === "a") {
    node.setAttribute("target", "_blank");
    node.setAttribute("rel", "noopener noreferrer");
  }
});

// On a DOM where the sanitiser cannot work it lets markup through unchanged;
// such a page gets the text only.
const sanitiserWorks =
  purify.isSupported &&
  purify.sanitize(
    '<p>a</p><img src="x" onerror="x()"><script>x()</script>',
    MODEL_MARKUP,
  ) === '<p>a</p><img src="x">';

// An unbroken run longer than this gets break opportunities: the webview lays out one long
// run in time that grows faster than its length.
const RUN_CHARS = 64;
const LONG_RUN = new RegExp(`\\S{${RUN_CHARS + 1},}`, "g");

/** Break opportunities (wbr) every RUN_CHARS characters of each long run; copied text is unchanged. */
function breakLongRuns(root: Node): void {
  const doc = root.ownerDocument ?? document;
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node as Text;
    LONG_RUN.lastIndex = 0;
    if (LONG_RUN.test(text.data) && !text.parentElement?.closest("[data-math]"))
      texts.push(text);
  }
  for (const text of texts) {
    const value = text.data;
    const parts: (Node | string)[] = [];
    let last = 0;
    for (const match of value.matchAll(LONG_RUN)) {
      const end = match.index + match[0].length;
      for (let cut = match.index + RUN_CHARS; cut < end; cut += RUN_CHARS) {
        parts.push(value.slice(last, cut), doc.createElement("wbr"));
        last = cut;
      }
    }
    parts.push(value.slice(last));
    text.replaceWith(...parts);
  }
}

/**
 * A page reference at a word start: "p. 12", "pp. 10-12", "pág. 3",
 * "páginas 3–5". The first number is the page; "p. 12345" is no reference.
 */
export const PAGE_REF_PATTERN =
  /(?<![\p{L}\p{N}_])(?:pp?\.|p[aá]g(?:s|inas?)?\.?)\s?(\d{1,4})(?:\s?[-–]\s?\d{1,4})?(?!\d)/giu;

/**
 * Turns the page references in the text of `root` into buttons (class "cite",
 * `data-page` the first page). Only text nodes change, those inside code
 * included; attribute values are never touched.
 */
export function addPageCites(root: Node): void {
  const doc = root.ownerDocument ?? document;
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    texts.push(node as Text);
  }
  for (const text of texts) {
    const value = text.data;
    const parts: (Node | string)[] = [];
    let last = 0;
    for (const match of value.matchAll(PAGE_REF_PATTERN)) {
      const button = doc.createElement("button");
      button.type = "button";
      button.className = "cite";
      button.dataset.page = String(Number(match[1]));
      button.textContent = match[0];
      parts.push(value.slice(last, match.index), button);
      last = match.index + match[0].length;
    }
    if (parts.length === 0) continue;
    parts.push(value.slice(last));
    text.replaceWith(...parts.filter((part) => part !== ""));
  }
}

export type RenderOptions = {
  /** Page references become buttons (a session tied to a document). */
  cites?: boolean;
  /**
   * Reference-link definitions made elsewhere in the same message (a text rendered piece by
   * piece); the first definition of a label wins, as in one whole text.
   */
  links?: LinkDefinitions;
};

/** Reference-link definitions: normalised label to target and title. */
export type LinkDefinitions = Links;

// Only a line starting "[label]:" defines a link.
const MAY_DEFINE = /^ {0,3}\[[^\n]*\]:/m;

/** The reference-link definitions of a Markdown text, in the order written. */
export function linkDefinitions(text: string): LinkDefinitions {
  if (!MAY_DEFINE.test(text)) return {};
  // The block pass alone finds every definition; inline text is never lexed.
  const lexer = new Lexer({ ...parser.defaults });
  lexer.blockTokens(text.replace(/\r\n?/g, "\n"));
  return { ...lexer.tokens.links };
}

function toHtml(text: string, links: LinkDefinitions | undefined): string {
  if (!links || Object.keys(links).length === 0)
    return parser.parse(text, { async: false });
  const options = { ...parser.defaults };
  const lexer = new Lexer(options);
  Object.assign(lexer.tokens.links, links);
  return Parser.parse(lexer.lex(text), options);
}

function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;");
}

/**
 * Markdown with TeX as sanitised HTML. Reads `mathReady`, so a reactive caller
 * renders again once the TeX renderer has arrived.
 */
export function renderMarkdown(
  text: string,
  options: RenderOptions = {},
): string {
  mathReady();
  if (!sanitiserWorks) return `<p>${escapeHtml(text)}</p>`;
  const html = toHtml(text, options.links);
  const fragment = purify.sanitize(html, {
    ...MODEL_MARKUP,
    RETURN_DOM_FRAGMENT: true,
  });
  if (!fragment) return "";
  breakLongRuns(fragment);
  typesetMath(fragment);
  if (options.cites) addPageCites(fragment);
  const box = document.createElement("div");
  box.append(fragment);
  return box.innerHTML;
}
