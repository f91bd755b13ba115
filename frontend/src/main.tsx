import "./index.css";
import { startScreen } from "./frame/screenStart";

// The screen's first reads and code go out first, the frame (React with it) is fetched beside them.
const started = startScreen(window.location.search);
void import("./frame/pageStart").then((m) => m.startPage(document.getElementById("root"), undefined, started));
