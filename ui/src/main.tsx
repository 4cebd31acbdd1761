import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
// Installed before the first render, so the shell can deliver events as soon as the page runs.
import "./lib/bridge";
import { ThemeProvider } from "./components/theme-provider";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ThemeProvider>
      <App />
    </ThemeProvider>
  </StrictMode>,
);
