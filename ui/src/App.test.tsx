import { render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import App from "./App";

it("starts on the loading screen", () => {
  render(<App />);
  expect(screen.getByText("V").className).toContain("bg-primary");
  expect(screen.getByText("Connecting...").className).toContain("animate-pulse");
});
