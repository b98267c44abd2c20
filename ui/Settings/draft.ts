import {
  batch,
  createEffect,
  createMemo,
  createSignal,
  on,
  onCleanup,
} from "solid-js";
import { createStore, reconcile, type SetStoreFunction } from "solid-js/store";
import { ipcCommands, type Settings } from "../ipc";
import {
  currentSettings,
  errorText,
  fetchSettings,
  registerFlush,
  tutorDefaults,
  tutorPrefs,
} from "../store";

export const AUTOSAVE_DELAY_MS = 500;

export type SaveStatus = "idle" | "saving" | "saved" | { error: string };

/** What the settings screen edits before anything has loaded. */
export function emptySettings(): Settings {
  return {
    providers: [],
    teacher: { provider_id: "", model: "" },
    vision: { provider_id: "", model: "" },
    prices: {},
    tutor: { ...tutorDefaults },
  };
}

/**
 * The record's JSON without the providers' `has_key`, which `settings_get`
 * adds and nothing stores: the marker alone is never a change.
 */
export function comparisonText(settings: Settings): string {
  const providers = settings.providers;
  if (!Array.isArray(providers)) return JSON.stringify(settings);
  return JSON.stringify({
    ...settings,
    providers: providers.map((provider: unknown) => {
      if (!provider || typeof provider !== "object") return provider;
      const { has_key: _marker, ...stored } = provider as {
        [key: string]: unknown;
      };
      return stored;
    }),
  });
}

function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export type SettingsDraft = {
  value: Settings;
  set: SetStoreFunction<Settings>;
  loaded: () => boolean;
  status: () => SaveStatus;
  /** Saves now what is pending; resolves when every queued save has ended. */
  flush: () => Promise<void>;
};

/**
 * The settings screen's working copy. Edits are saved 500 ms after the last
 * one, or at once when the screen goes or the window closes. Saves run one
 * after another on one chain; nothing is saved before the first load.
 */
export function createSettingsDraft(): SettingsDraft {
  const [value, set] = createStore<Settings>(emptySettings());
  const [loaded, setLoaded] = createSignal(false);
  const [status, setStatus] = createSignal<SaveStatus>("idle");
  // Mirrors `loaded` for the timer and the flush, which track nothing.
  let isLoaded = false;
  let savedText = "";
  let timer: ReturnType<typeof setTimeout> | undefined;
  let chain: Promise<void> = Promise.resolve();
  let disposed = false;

  const text = createMemo(() => comparisonText(value));

  async function saveOnce() {
    const copy = deepCopy(value);
    if (!copy.vision?.provider_id) copy.vision = { provider_id: "", model: "" };
    savedText = comparisonText(copy);
    setStatus("saving");
    try {
      await ipcCommands.settingsSave(copy);
      await fetchSettings();
      setStatus("saved");
    } catch (failure) {
      setStatus({ error: errorText(failure) });
    }
  }

  function flush(): Promise<void> {
    clearTimeout(timer);
    timer = undefined;
    if (isLoaded && comparisonText(value) !== savedText) {
      chain = chain.then(saveOnce);
    }
    return chain;
  }

  createEffect(
    on(
      text,
      (current) => {
        if (!isLoaded || current === savedText) return;
        clearTimeout(timer);
        timer = setTimeout(() => void flush(), AUTOSAVE_DELAY_MS);
      },
      { defer: true },
    ),
  );

  (async () => {
    try {
      await fetchSettings();
    } catch {
      return; // never loaded: this visit saves nothing
    }
    const stored = currentSettings();
    if (disposed || !stored) return;
    const copy = deepCopy(stored);
    copy.tutor = tutorPrefs(stored);
    batch(() => {
      set(reconcile(copy));
      savedText = comparisonText(value);
      isLoaded = true;
      setLoaded(true);
    });
  })();

  const unregister = registerFlush(flush);
  onCleanup(() => {
    disposed = true;
    unregister();
    void flush();
  });

  return { value, set, loaded, status, flush };
}
