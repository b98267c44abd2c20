import { cleanup, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { Icon, ICON_PATHS } from "./Icon";

afterEach(cleanup);

describe("Icon", () => {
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
