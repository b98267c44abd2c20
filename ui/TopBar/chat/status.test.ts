import { describe, expect, it } from "vitest";
import type { Session } from "../../ipc";
import { messageCountLabel, sessionStatus, sessionStatusLabel } from "./status";

describe("session status", () => {
  it.each([
    [
      "practice mode wins over the phase",
      "practice",
      "teach",
      "practice",
      "Prática",
    ],
    [
      "a teaching session shows its phase",
      "teach",
      "probe",
      "probe",
      "Diagnóstico",
    ],
    ["a finished one", "teach", "done", "done", "Concluído"],
  ] as const)("%s", (_name, mode, phase, status, label) => {
    const session = { mode, phase } as Session;
    expect(sessionStatus(session)).toBe(status);
    expect(sessionStatusLabel(session)).toBe(label);
  });

  it.each([
    [0, "0 mensagens"],
    [1, "1 mensagem"],
    [2, "2 mensagens"],
  ])("%i messages", (count, label) => {
    expect(messageCountLabel(count)).toBe(label);
  });
});
