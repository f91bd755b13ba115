import "./index.css";
import { startPage } from "./frame/pageStart";

startPage(document.getElementById("root"));
