import { invokePlugin } from "../core";
import { channelOf } from "./channels";

/** What the updater's check answers for a newer version. */
export interface FoundUpdate {
  rid: number;
  version: string;
  currentVersion: string;
  date: string;
  body: string;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** The shell's plug-ins that the updater drives; a handle is a resource id (`rid`). */
export const updaterPlugins = {
  appVersion: () => invokePlugin<string>("app", "version"),
  updateCheck: (timeoutMs: number) =>
    invokePlugin<FoundUpdate | null>("updater", "check", {
      timeout: timeoutMs,
    }),
  updateDownload: (rid: number, onEvent: (event: DownloadEvent) => void) =>
    invokePlugin<null>("updater", "download", {
      rid,
      onEvent: channelOf(onEvent),
    }),
  updateInstall: (rid: number) =>
    invokePlugin<null>("updater", "install", { rid }),
  resourceClose: (rid: number) =>
    invokePlugin<null>("resources", "close", { rid }),
  restart: () => invokePlugin<null>("process", "restart"),
};
