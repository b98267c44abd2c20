import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import {
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
  vi,
} from "vitest";
import bridgeSource from "../../../src/shell/bridge.js?raw";
import {
  canGoBack,
  currentRoute,
  goBack,
  navigate,
  registerFlush,
} from "../../store";
import { HOME_CRUMB, TopBar } from "./TopBar";

const CONFIG = {
  key: "0123456789abcdefghij",
  label: "main",
  automation: false,
  endpoint: "nivora://localhost/__ipc/",
  keyHeader: "x-nivora-invoke-key",
  channelsHeader: "x-nivora-channels",
};

let sent: { command: string; body: unknown }[];
let answer: () => Promise<Response>;

// The shell's own page script, as the shell injects it: it owns the drag walk
// and carries the invoke key that the page's calls use.
beforeAll(() => {
  const script = bridgeSource.replace(
    "__NIVORA_CONFIG__",
    JSON.stringify(CONFIG),
  );
  new Function(script)();
});

beforeEach(() => {
  sent = [];
  answer = () => Promise.resolve(Response.json(null));
  vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
    sent.push({
      command: decodeURIComponent(url.slice(CONFIG.endpoint.length)),
      body: JSON.parse(String(init.body)),
    });
    return answer();
  });
});

afterEach(cleanup);

const commands = () => sent.map((call) => call.command);

describe("TopBar", () => {
  it("follows the route history with its arrows", async () => {
    const user = userEvent.setup();
    render(() => <TopBar crumbs={[{ label: "Início" }]} />);
    const back = screen.getByRole("button", { name: "Voltar" });
    const forward = screen.getByRole("button", { name: "Avançar" });
    expect(
      [back, forward].map((b) => (b as HTMLButtonElement).disabled),
    ).toEqual([true, true]);

    navigate({ name: "graph" });
    expect((back as HTMLButtonElement).disabled).toBe(false);
    expect((forward as HTMLButtonElement).disabled).toBe(true);

    await user.click(back);
    expect(currentRoute()).toEqual({ name: "home" });
    expect((back as HTMLButtonElement).disabled).toBe(true);
    expect((forward as HTMLButtonElement).disabled).toBe(false);

    await user.click(forward);
    expect(currentRoute()).toEqual({ name: "graph" });
    goBack();
    navigate({ name: "review" });
    expect((forward as HTMLButtonElement).disabled).toBe(true);
    expect(canGoBack()).toBe(true);
  });

  it("shows one crumb as the place, with no separator and nothing to press", () => {
    const { container } = render(() => (
      <TopBar crumbs={[{ label: "Início" }]} />
    ));
    const trail = screen.getByRole("navigation", { name: "Você está em" });
    expect(trail.querySelector(".crumb-sep")).toBeNull();
    expect(trail.querySelector("button")).toBeNull();
    expect(trail.querySelector(".crumb.current")?.textContent).toBe("Início");
    expect(container.querySelector(".update-badge")).toBeNull();
  });

  it("makes crumbs with an action buttons, separated by chevrons", async () => {
    const user = userEvent.setup();
    navigate({ name: "settings" });
    render(() => <TopBar crumbs={[HOME_CRUMB, { label: "Configurações" }]} />);
    const trail = screen.getByRole("navigation", { name: "Você está em" });
    expect(trail.querySelectorAll(".crumb-sep")).toHaveLength(1);
    expect(trail.querySelector(".crumb.current")?.textContent).toBe(
      "Configurações",
    );
    await user.click(screen.getByRole("button", { name: "Início" }));
    expect(currentRoute()).toEqual({ name: "home" });
  });
});

describe("WindowButtons", () => {
  it("send the window commands to this window without waiting on them", async () => {
    const user = userEvent.setup();
    answer = () =>
      Promise.resolve(Response.json("the window is gone", { status: 400 }));
    render(() => <TopBar crumbs={[{ label: "Início" }]} />);
    await user.click(screen.getByRole("button", { name: "Minimizar" }));
    await user.click(screen.getByRole("button", { name: "Maximizar" }));
    expect(sent).toEqual([
      { command: "plugin:window|minimize", body: { label: "main" } },
      { command: "plugin:window|toggle_maximize", body: { label: "main" } },
    ]);
  });

  it("close only after the pending saves, and at the latest after the limit", async () => {
    vi.useFakeTimers();
    try {
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      render(() => <TopBar crumbs={[{ label: "Início" }]} />);
      const close = screen.getByRole("button", { name: "Fechar" });

      let finish = () => {};
      const release = registerFlush(
        () => new Promise<void>((resolve) => (finish = resolve)),
      );
      await user.click(close);
      expect(commands()).toEqual([]);
      finish();
      await vi.waitFor(() =>
        expect(commands()).toEqual(["plugin:window|close"]),
      );

      // A save that never ends must not keep the window open.
      const stuck = registerFlush(() => new Promise<void>(() => {}));
      await user.click(close);
      await vi.advanceTimersByTimeAsync(1_900);
      expect(commands()).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(200);
      expect(commands()).toEqual([
        "plugin:window|close",
        "plugin:window|close",
      ]);
      release();
      stuck();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the drag regions of the bar", () => {
  function press(target: Element, detail: number, button = 0): void {
    target.dispatchEvent(
      new MouseEvent("mousedown", {
        bubbles: true,
        cancelable: true,
        composed: true,
        button,
        buttons: button === 0 ? 1 : 2,
        detail,
        screenX: 100,
        screenY: 100,
      }),
    );
    target.dispatchEvent(
      new MouseEvent("mousemove", {
        bubbles: true,
        buttons: 1,
        screenX: 120,
        screenY: 110,
      }),
    );
    target.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
  }

  const CASES: [string, (bar: HTMLElement) => Element, number, string[]][] = [
    ["the bar's background", (bar) => bar, 1, ["plugin:window|start_dragging"]],
    [
      "the spacer",
      (bar) => bar.querySelector(".grow")!,
      1,
      ["plugin:window|start_dragging"],
    ],
    ["an arrow", (bar) => bar.querySelector(".nav-arrows button")!, 1, []],
    [
      "the icon inside an arrow",
      (bar) => bar.querySelector(".nav-arrows path")!,
      1,
      [],
    ],
    ["a crumb button", (bar) => bar.querySelector("button.crumb")!, 1, []],
    ["the current crumb", (bar) => bar.querySelector(".crumb.current")!, 1, []],
    [
      "the empty part of the trail",
      (bar) => bar.querySelector(".crumbs")!,
      1,
      [],
    ],
    ["a window button", (bar) => bar.querySelector(".traffic .close")!, 1, []],
    [
      "the background, twice",
      (bar) => bar,
      2,
      ["plugin:window|internal_toggle_maximize"],
    ],
    [
      "the spacer, twice",
      (bar) => bar.querySelector(".grow")!,
      2,
      ["plugin:window|internal_toggle_maximize"],
    ],
    ["a crumb, twice", (bar) => bar.querySelector("button.crumb")!, 2, []],
  ];

  it.each(CASES)("a press on %s", (_, pick, detail, expected) => {
    const { container } = render(() => (
      <TopBar crumbs={[HOME_CRUMB, { label: "Revisão" }]} />
    ));
    press(pick(container.querySelector(".topbar")!), detail);
    expect(commands()).toEqual(expected);
  });

  it("ignores a press of another button on the background", () => {
    const { container } = render(() => <TopBar crumbs={[HOME_CRUMB]} />);
    press(container.querySelector(".topbar")!, 1, 2);
    expect(commands()).toEqual([]);
  });
});
