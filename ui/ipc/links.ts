import { invoke } from "../core";

export const linkCommands = {
  openUrl: (url: string) => invoke<null>("open_url", { url }),
};
