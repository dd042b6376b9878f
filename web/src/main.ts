import "./style.css";
import { boot } from "./frame";

void boot();
