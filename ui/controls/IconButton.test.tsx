import { cleanup, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Icon } from "./Icon";
import { IconButton } from "./IconButton";

afterEach(cleanup);

describe("IconButton", () => {
  it("names itself and its tooltip with the one label, and both follow it", () => {
    const [label, setLabel] = createSignal("Mostrar a senha");
    render(() => (
      <IconButton label={label()}>
        <Icon name="eye" />
      </IconButton>
    ));
    const button = screen.getByRole("button", { name: "Mostrar a senha" });
    expect(button.getAttribute("title")).toBe("Mostrar a senha");
    expect(button.getAttribute("type")).toBe("button");
    setLabel("Esconder a senha");
    expect(button.getAttribute("title")).toBe("Esconder a senha");
    expect(button.getAttribute("aria-label")).toBe("Esconder a senha");
  });

  it("passes the rest to the button: classes, state, handlers, ref and children", () => {
    const [on, setOn] = createSignal(true);
    const clicked = vi.fn();
    let element: HTMLButtonElement | undefined;
    render(() => (
      <IconButton
        ref={(button) => (element = button)}
        label="Grade (G)"
        class="ink-btn"
        classList={{ on: on() }}
        aria-pressed={on()}
        data-tool="grid"
        onClick={clicked}
      >
        <Icon name="grid" />
        <span class="badge" />
      </IconButton>
    ));
    const button = screen.getByRole("button", { name: "Grade (G)" });
    expect(element).toBe(button);
    expect(button.className).toBe("ink-btn on");
    expect(button.dataset.tool).toBe("grid");
    expect(button.querySelector("svg")).not.toBeNull();
    expect(button.querySelector(".badge")).not.toBeNull();
    setOn(false);
    expect(button.className).toBe("ink-btn");
    expect(button.getAttribute("aria-pressed")).toBe("false");
    button.click();
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it("is not pressed while disabled", () => {
    const clicked = vi.fn();
    render(() => (
      <IconButton label="Voltar" disabled onClick={clicked}>
        <Icon name="chevronLeft" />
      </IconButton>
    ));
    const button = screen.getByRole("button", { name: "Voltar" });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    button.click();
    expect(clicked).not.toHaveBeenCalled();
  });
});
