import {
  createMemo,
  ErrorBoundary,
  lazy,
  Match,
  Suspense,
  Switch,
  type JSX,
  type ParentProps,
} from "solid-js";
import { currentRoute } from "../../store";
import { GraphView } from "../graph/GraphView";
import { HomeScreen } from "../home/HomeScreen";
import { SessionScreen } from "../session/SessionScreen";

// Each in a script file of its own, fetched when its route is first shown.
const SettingsView = lazy(() =>
  import("../../Settings").then((m) => ({ default: m.SettingsView })),
);
const LibraryView = lazy(() =>
  import("../../Library").then((m) => ({ default: m.LibraryView })),
);
const ReviewView = lazy(() =>
  import("../../Review").then((m) => ({ default: m.ReviewView })),
);

/** Empty until the view's file has arrived; empty too if it never does. */
function OnFirstUse(props: ParentProps): JSX.Element {
  return (
    <ErrorBoundary
      fallback={(error) => {
        console.error(error);
        return null;
      }}
    >
      <Suspense>{props.children}</Suspense>
    </ErrorBoundary>
  );
}

/** The screen of the current route. */
export function Stage(): JSX.Element {
  const route = currentRoute;
  const sessionId = createMemo(() => {
    const r = route();
    return r.name === "session" ? r.id : undefined;
  });
  // "*" for today's queue, else the node's own key.
  const reviewKey = createMemo(() => {
    const r = route();
    if (r.name !== "review") return undefined;
    return r.node === undefined ? "*" : `node:${r.node}`;
  });
  const sessionFocus = () => {
    const r = route();
    return r.name === "session" ? r.focus : undefined;
  };
  return (
    <main class="stage">
      <Switch>
        <Match when={route().name === "home"}>
          <HomeScreen />
        </Match>
        {/* A new screen per session id; a new focus alone reaches the same one. */}
        <Match when={sessionId()} keyed>
          {(id) => <SessionScreen id={id} focus={sessionFocus()} />}
        </Match>
        <Match when={route().name === "graph"}>
          <GraphView />
        </Match>
        <Match when={route().name === "settings"}>
          <OnFirstUse>
            <SettingsView />
          </OnFirstUse>
        </Match>
        <Match when={route().name === "library"}>
          <OnFirstUse>
            <LibraryView />
          </OnFirstUse>
        </Match>
        {/* A new review per node, or per "today", since it builds its queue once. */}
        <Match when={reviewKey()} keyed>
          {(_key) => (
            <OnFirstUse>
              <ReviewView />
            </OnFirstUse>
          )}
        </Match>
      </Switch>
    </main>
  );
}
