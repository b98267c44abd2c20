import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands } from "../ipc";
import { fakeOf } from "../ipc/fake";
import { setVoiceModel as storeVoiceModel } from "../store";
import { setDownloads, setVoiceSetup } from "../dictation";
import { VoiceTab } from "./VoiceTab";

vi.mock("../ipc", async (orig) =>
  (await import("../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);

function listing(installed: string[]) {
  return {
    gpu: null,
    recommended: "base",
    models: [
      { id: "base", bytes: 60e6, installed: installed.includes("base") },
      { id: "small", bytes: 190e6, installed: installed.includes("small") },
      { id: "turbo", bytes: 574e6, installed: installed.includes("turbo") },
    ],
  };
}

beforeEach(() => {
  setVoiceSetup(null);
  setDownloads(new Map());
  storeVoiceModel("");
});
afterEach(() => {
  cleanup();
  vi.resetAllMocks();
});

describe("VoiceTab", () => {
  it("lists sizes and the recommendation, and starts both downloads of a choice at once", async () => {
    ipc.dictationModels.mockResolvedValue(listing([]));
    let sendTurbo!: (bytes: number) => void;
    ipc.dictationDownload.mockImplementation((id, onProgress) => {
      if (id === "turbo") sendTurbo = onProgress;
      return new Promise(() => {});
    });
    const view = render(() => <VoiceTab />);
    await screen.findByText("574 MB");
    expect(screen.getByText("60 MB")).toBeTruthy();
    expect(screen.getByText("190 MB")).toBeTruthy();
    const rapido = screen.getByRole("radio", { name: /^Rápido/ });
    expect(rapido.textContent).toContain("Recomendado aqui");
    expect(rapido.getAttribute("aria-checked")).toBe("true");

    fireEvent.click(screen.getByRole("radio", { name: /^Preciso/ }));
    expect(ipc.dictationDownload.mock.calls.map((c) => c[0])).toEqual([
      "turbo",
      "base",
    ]);
    sendTurbo(287e6);
    await vi.waitFor(() =>
      expect(
        screen.getAllByLabelText("Baixando").map((el) => el.textContent),
      ).toEqual(["0%", "50%"]),
    );
    expect(
      view.container.querySelector(".voice-row.on")?.textContent,
    ).toContain("Preciso");
  });

  it("removes an installed model and shows a failed download's error", async () => {
    ipc.dictationModels.mockResolvedValue(listing(["base"]));
    render(() => <VoiceTab />);
    const trash = await screen.findByRole("button", {
      name: "Apagar o modelo Rápido",
    });
    ipc.dictationModels.mockResolvedValue(listing([]));
    fireEvent.click(trash);
    await vi.waitFor(() =>
      expect(screen.getAllByRole("button", { name: "Baixar" })).toHaveLength(3),
    );
    expect(ipc.dictationRemove).toHaveBeenCalledWith("base");

    ipc.dictationDownload.mockRejectedValue(
      new Error("Não consegui baixar o modelo (HTTP 404)."),
    );
    fireEvent.click(screen.getAllByRole("button", { name: "Baixar" })[1]!);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Não consegui baixar o modelo (HTTP 404).",
    );
  });
});
