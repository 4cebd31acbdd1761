// Runs before the page's body is parsed: the saved colour theme (local-storage key "theme",
// as theme-provider.tsx keeps it) goes on the root element at once, so the loading screen of
// index.html paints in it from its first frame. The page's theme service takes over from here.
(function () {
  var theme = null;
  try {
    theme = window.localStorage.getItem("theme");
  } catch (e) {
    // No storage: the system's preference, as with nothing saved.
  }
  if (theme !== "light" && theme !== "dark") {
    theme = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  }
  document.documentElement.classList.add(theme);
  document.documentElement.style.colorScheme = theme;
})();
