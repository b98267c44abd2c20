import { invoke } from "../core";

// Records as the back end answers them. Field names are the wire names; records
// that other parts of the program extend keep their unknown fields.

export type ModelRef = { provider_id: string; model: string };

export type TutorPrefs = {
  language: string;
  level: string;
  style: string;
  length: string;
  about: string;
  area: string;
  [key: string]: unknown;
};

export type Settings = {
  tutor?: Partial<TutorPrefs> | null;
  teacher?: ModelRef;
  vision?: ModelRef;
  [key: string]: unknown;
};

export const settingsCommands = {
  settingsGet: () => invoke<Settings>("settings_get", {}),
  settingsSave: (settings: Settings) =>
    invoke<null>("settings_save", { settings }),
};
