// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Route } from "./router";

let router: typeof import("./router");

beforeEach(async () => {
  vi.resetModules();
  router = await import("./router");
});

const at = () => ({
  route: router.currentRoute(),
  back: router.canGoBack(),
  forward: router.canGoForward(),
});

describe("route history", () => {
  it("starts at home with nowhere to go", () => {
    expect(at()).toEqual({
      route: { name: "home" },
      back: false,
      forward: false,
    });
    router.goBack();
    router.goForward();
    expect(at().route).toEqual({ name: "home" });
  });

  it("keeps history and forward entries when navigating to the current route", () => {
    router.navigate({ name: "graph" });
    router.navigate({ name: "settings" });
    router.goBack();
    router.navigate({ name: "graph" });
    expect(at()).toEqual({
      route: { name: "graph" },
      back: true,
      forward: true,
    });
    router.goForward();
    expect(at().route).toEqual({ name: "settings" });
  });

  it("drops the forward entries when navigating elsewhere after going back", () => {
    router.navigate({ name: "graph" });
    router.navigate({ name: "settings" });
    router.navigate({ name: "library" });
    router.goBack();
    router.goBack();
    router.navigate({ name: "review" });
    expect(at()).toEqual({
      route: { name: "review" },
      back: true,
      forward: false,
    });
    router.goBack();
    expect(at().route).toEqual({ name: "graph" });
    router.goBack();
    expect(at()).toEqual({
      route: { name: "home" },
      back: false,
      forward: true,
    });
  });

  it("counts a route with its keys in another order as a different one", () => {
    router.navigate({ name: "session", id: "s1", focus: "m1" });
    router.navigate({ focus: "m1", name: "session", id: "s1" } as Route);
    expect(router.canGoBack()).toBe(true);
    router.goBack();
    router.goBack();
    expect(at()).toEqual({
      route: { name: "home" },
      back: false,
      forward: true,
    });
  });

  it("holds the last 50 of 60 navigations", () => {
    for (let i = 1; i <= 60; i++)
      router.navigate({ name: "session", id: `s${i}` });
    expect(at()).toEqual({
      route: { name: "session", id: "s60" },
      back: true,
      forward: false,
    });
    for (let i = 0; i < 49; i++) router.goBack();
    expect(at()).toEqual({
      route: { name: "session", id: "s11" },
      back: false,
      forward: true,
    });
  });
});
