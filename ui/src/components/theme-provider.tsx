/**
 * The colour theme: "light", "dark" or "system", stored under the local-storage key `theme`
 * ("system" when nothing is stored). The resolved theme is the class "light" or "dark" on the
 * root element with the matching colour-scheme; "system" follows the operating system live.
 */
import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { setWindowTheme } from "../lib/shell-services";

export type Theme = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export const kThemeKey = "theme";

interface ThemeState {
  theme: Theme;
  resolvedTheme: ResolvedTheme;
  setTheme: (theme: Theme) => void;
}

const ThemeContext = createContext<ThemeState | null>(null);

const kDarkQuery = "(prefers-color-scheme: dark)";

function storedTheme(): Theme {
  try {
    const value = window.localStorage.getItem(kThemeKey);
    return value === "light" || value === "dark" ? value : "system";
  } catch {
    return "system";
  }
}

function systemTheme(): ResolvedTheme {
  return window.matchMedia?.(kDarkQuery).matches ? "dark" : "light";
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<Theme>(storedTheme);
  const [system, setSystem] = useState<ResolvedTheme>(systemTheme);

  useEffect(() => {
    const query = window.matchMedia?.(kDarkQuery);
    if (!query) return;
    const changed = () => setSystem(query.matches ? "dark" : "light");
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }, []);

  const resolvedTheme = theme === "system" ? system : theme;
  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove("light", "dark");
    root.classList.add(resolvedTheme);
    root.style.colorScheme = resolvedTheme;
    setWindowTheme(resolvedTheme);
  }, [resolvedTheme]);

  const setTheme = useCallback((next: Theme) => {
    setThemeState(next);
    try {
      window.localStorage.setItem(kThemeKey, next);
    } catch {
      // Presentation state only: a page without storage keeps the choice until it ends.
    }
  }, []);

  return <ThemeContext.Provider value={{ theme, resolvedTheme, setTheme }}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeState {
  const state = useContext(ThemeContext);
  if (!state) throw new Error("useTheme outside ThemeProvider");
  return state;
}
