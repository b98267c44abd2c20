// @vitest-environment jsdom
import { cleanup, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MessageRecord } from "../../ipc";
import { CiteContext } from "../../markdown";
import { renderMarkdown } from "../../markdown/render";
import { MessageView, prepareMessage } from "./MessageView";

vi.mock("../../markdown/render", async (orig) => {
  const real = await orig<typeof import("../../markdown/render")>();
  return { ...real, renderMarkdown: vi.fn(real.renderMarkdown) };
});

afterEach(cleanup);

const reply = (id: string, text: string): MessageRecord => ({
  id,
  session_id: "s",
  role: "assistant",
  body: { text },
  created_at: 0,
});

const question = {
  kind: "choice",
  prompt: "Quanto vale $x^2$ em **2**?",
  options: ["2", "4", "$2^2$"],
  answer: 1,
};

// Reference links defined at the end, a question block, and a page reference: every piece's
// cache key (links, cites) as the drawn view makes it.
const TEXT =
  "Veja [a derivada][d] na p. 12.\n\n- um\n- dois\n\n[d]: https://example.org/d\n\n" +
  "```zw-question\n" +
  JSON.stringify(question) +
  "\n```\n\nDepois.\n";

describe("prepareMessage", () => {
  it.each([
    ["without page references", false],
    ["with page references", true],
  ])(
    "leaves nothing to render when the message is drawn, %s",
    (_name, cites) => {
      const m = reply(`t-${cites}`, TEXT);
      prepareMessage(m, cites);
      const rendered = vi.mocked(renderMarkdown).mock.calls.length;
      expect(rendered).toBeGreaterThan(0);
      const { container } = render(() => (
        <CiteContext.Provider value={() => cites}>
          <MessageView m={m} />
        </CiteContext.Provider>
      ));
      expect(vi.mocked(renderMarkdown).mock.calls.length).toBe(rendered);
      expect(container.querySelector("a")?.getAttribute("href")).toBe(
        "https://example.org/d",
      );
      expect(container.querySelectorAll(".q-option")).toHaveLength(3);
      expect(container.querySelector(".cite") !== null).toBe(cites);
    },
  );

  it("prepares nothing for the learner's messages", () => {
    const before = vi.mocked(renderMarkdown).mock.calls.length;
    prepareMessage(
      {
        id: "u1",
        session_id: "s",
        role: "user",
        body: { text: "**não** é Markdown" },
        created_at: 0,
      },
      false,
    );
    expect(vi.mocked(renderMarkdown).mock.calls.length).toBe(before);
  });
});
