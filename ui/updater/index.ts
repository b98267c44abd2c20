import { createSignal } from "solid-js";
import { updaterPlugins, type DownloadEvent, type FoundUpdate } from "../ipc";
import { quietly } from "../core";

export type UpdateStatus =
  | { phase: "idle" }
  | { phase: "checking" }
  | { phase: "current"; at: number }
  | { phase: "downloading"; version: string; got: number; total?: number }
  | { phase: "ready"; version: string }
  | { phase: "installing"; version: string }
  | { phase: "error"; message: string }
  /** The build has no update address: no check can succeed, and none is a fault. */
  | { phase: "unconfigured"; message: string };

export const FIRST_CHECK_MS = 8_000;
export const CHECK_PERIOD_MS = 21_600_000;
export const CHECK_TIMEOUT_MS = 30_000;
/** A download that hears nothing for this long has stalled; the shell's own limit is the same. */
export const DOWNLOAD_IDLE_MS = 60_000;

export const CHECK_FAILED =
  "Não consegui procurar atualizações. Confira a internet e tente de novo.";
/** The shell's check error for a build without an update address, shown as it is. */
export const NO_ENDPOINT =
  "Esta versão do Nivora foi compilada sem um endereço de atualizações, então não procura versões novas.";
export const INSTALL_FAILED =
  "A atualização não pôde ser instalada. Tente de novo mais tarde.";

const [updateState, setUpdateState] = createSignal<UpdateStatus>({
  phase: "idle",
});
const [appVersion, setAppVersion] = createSignal("");
export { appVersion, updateState };

/** The update whose download finished last; what installUpdate installs. */
let downloaded: FoundUpdate | null = null;
let started = false;

function closeHandle(rid: number): void {
  void quietly(
    updaterPlugins.resourceClose(rid),
    "a handle the plug-in could not free lasts until the window closes",
  );
}

/** The check, rejected once CHECK_TIMEOUT_MS have passed; a late answer's handle is freed. */
function check(): Promise<FoundUpdate | null> {
  return new Promise((resolve, reject) => {
    let late = false;
    const timer = setTimeout(() => {
      late = true;
      reject(new Error("the update check took longer than 30 s"));
    }, CHECK_TIMEOUT_MS);
    updaterPlugins.updateCheck(CHECK_TIMEOUT_MS).then(
      (found) => {
        clearTimeout(timer);
        if (!late) resolve(found);
        else if (found) closeHandle(found.rid);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

/**
 * Downloads `update`, publishing its progress. Rejects when the shell fails it, or when no event
 * has come for DOWNLOAD_IDLE_MS: a stalled transfer would otherwise show "downloading" for ever,
 * and the phase would refuse every later check.
 */
function download(update: FoundUpdate): Promise<void> {
  return new Promise((resolve, reject) => {
    let got = 0;
    let total: number | undefined;
    let settled = false;
    const settle = (end: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(watchdog);
      end();
    };
    const stalled = () =>
      settle(() => reject(new Error("the download received nothing for 60 s")));
    let watchdog = setTimeout(stalled, DOWNLOAD_IDLE_MS);

    const onEvent = (message: DownloadEvent) => {
      if (settled) return;
      clearTimeout(watchdog);
      watchdog = setTimeout(stalled, DOWNLOAD_IDLE_MS);
      if (message.event === "Started") {
        // A length of 0 says nothing about the size.
        const length = message.data.contentLength;
        total = length ? length : undefined;
      } else if (message.event === "Progress") {
        got += message.data.chunkLength;
        setUpdateState(
          total === undefined
            ? { phase: "downloading", version: update.version, got }
            : { phase: "downloading", version: update.version, got, total },
        );
      }
    };
    updaterPlugins.updateDownload(update.rid, onEvent).then(
      () => settle(resolve),
      (error: unknown) =>
        settle(() =>
          reject(error instanceof Error ? error : new Error(String(error))),
        ),
    );
  });
}

/**
 * Runs one check and, when a newer version is published, its download. Only in the phases idle,
 * current and error; it never fails.
 */
export async function checkForUpdate(): Promise<void> {
  const phase = updateState().phase;
  if (
    phase !== "idle" &&
    phase !== "current" &&
    phase !== "error" &&
    phase !== "unconfigured"
  )
    return;
  setUpdateState({ phase: "checking" });
  let update: FoundUpdate | null = null;
  try {
    update = await check();
    if (!update) {
      setUpdateState({ phase: "current", at: Date.now() });
      return;
    }
    setUpdateState({ phase: "downloading", version: update.version, got: 0 });
    await download(update);
    const replaced = downloaded;
    downloaded = update;
    if (replaced && replaced.rid !== update.rid) closeHandle(replaced.rid);
    setUpdateState({ phase: "ready", version: update.version });
  } catch (error) {
    if (!update && error instanceof Error && error.message === NO_ENDPOINT) {
      setUpdateState({ phase: "unconfigured", message: NO_ENDPOINT });
      return;
    }
    console.error("update", error);
    // Also ends a download that stalled here but still runs in the shell.
    if (update) closeHandle(update.rid);
    setUpdateState({ phase: "error", message: CHECK_FAILED });
  }
}

/** Installs the downloaded update and restarts into it; without one it does nothing. */
export async function installUpdate(): Promise<void> {
  const update = downloaded;
  if (!update || updateState().phase === "installing") return;
  setUpdateState({ phase: "installing", version: update.version });
  try {
    await updaterPlugins.updateInstall(update.rid);
    await updaterPlugins.restart();
  } catch (error) {
    console.error("install", error);
    setUpdateState({ phase: "error", message: INSTALL_FAILED });
  }
}

/**
 * Called once by the app shell at start: reads the version, checks after FIRST_CHECK_MS and then
 * every CHECK_PERIOD_MS until an update is ready. The timers live as long as the page.
 */
export function startUpdates(): void {
  if (started) return;
  started = true;
  void quietly(
    updaterPlugins.appVersion().then(setAppVersion),
    "the about tab shows no version number",
  );
  setTimeout(() => void checkForUpdate(), FIRST_CHECK_MS);
  setInterval(() => {
    if (updateState().phase !== "ready") void checkForUpdate();
  }, CHECK_PERIOD_MS);
}
