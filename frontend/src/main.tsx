import "./index.css";
import { startScreen } from "./frame/screenStart";

// The screen's first reads go out first; its code and the frame (React with it) are fetched then.
const started = startScreen(window.location.search, () =>
  void import("./frame/pageStart").then((m) => m.startPage(document.getElementById("root"), undefined, started)),
);
