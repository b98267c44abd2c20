import { render } from "solid-js/web";
import "./styles/app.css";
import { AppShell } from "./app/AppShell";
import { installTutorTestHook } from "./app/tutorTestHook";

installTutorTestHook();

const root = document.getElementById("root");
if (root) render(() => <AppShell />, root);
