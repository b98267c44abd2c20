// The tutor's reply bubble alone, for bench/reply_render.py: the page sets its text and its
// streaming flag as the session screen does while a turn runs.
import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { loadMath } from "../../ui/markdown";
import { TutorMessage } from "../../ui/TopBar/chat/MessageView";
import "../../ui/index/styles/markdown.css";

const [text, setText] = createSignal("");
const [streaming, setStreaming] = createSignal(false);
Object.assign(window, { bench: { setText, setStreaming, loadMath } });
render(
  () => <TutorMessage text={text()} streaming={streaming()} />,
  document.getElementById("reply")!,
);
