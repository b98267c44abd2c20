import { cleanup, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { Icon, ICON_PATHS } from "./Icon";

afterEach(cleanup);

const NAMES = [
  "pen",
  "mic",
  "flame",
  "logout",
  "repeat",
  "highlighter",
  "eraser",
  "undo",
  "redo",
  "trash",
  "grid",
  "hand",
  "chevronLeft",
  "chevronRight",
  "send",
  "stop",
  "graph",
  "settings",
  "plus",
  "home",
  "check",
  "x",
  "map",
  "book",
  "attach",
  "sparkle",
  "folder",
  "search",
  "sidebar",
  "arrowRight",
  "target",
  "layers",
  "dumbbell",
  "flag",
  "clock",
  "chevronDown",
  "eye",
  "eyeOff",
  "refresh",
  "minus",
  "move",
  "keyboard",
  "expand",
  "download",
  "fileText",
  "printer",
  "key",
];

describe("Icon", () => {
  it("has one path for each of the 47 names, the quoted ones as given", () => {
    expect(Object.keys(ICON_PATHS)).toEqual(NAMES);
    for (const name of NAMES) {
      expect(ICON_PATHS[name], name).toMatch(
        /^M[\d.\s,\-MmLlHhVvCcSsQqTtAaZz]+$/,
      );
    }
    expect(ICON_PATHS).toMatchObject({
      chevronLeft: "M15 18l-6-6 6-6",
      chevronRight: "M9 18l6-6-6-6",
      chevronDown: "M6 9l6 6 6-6",
      plus: "M12 5v14M5 12h14",
      check: "M5 12l5 5 9-10",
      x: "M6 6l12 12M18 6L6 18",
      arrowRight: "M5 12h14M13 6l6 6-6 6",
      send: "M5 12h14M13 6l6 6-6 6",
      minus: "M5 12h14",
    });
  });

  it("draws the named path as a hidden stroke icon that follows its properties", () => {
    const [name, setName] = createSignal("home");
    const { container } = render(() => (
      <Icon name={name()} size={26} class="big" />
    ));
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
    expect(svg.getAttribute("width")).toBe("26");
    expect(svg.getAttribute("height")).toBe("26");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("stroke-width")).toBe("1.8");
    expect(svg.getAttribute("class")).toBe("big");
    expect(svg.querySelector("path")!.getAttribute("d")).toBe(ICON_PATHS.home);
    setName("book");
    expect(svg.querySelector("path")!.getAttribute("d")).toBe(ICON_PATHS.book);
  });

  it("keeps an empty 18 px box for a name the set lacks", () => {
    const { container } = render(() => <Icon name="nope" />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("width")).toBe("18");
    expect(svg.querySelector("path")!.hasAttribute("d")).toBe(false);
  });
});
