import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { kTourKey, OnboardingTour, placeCard } from "./OnboardingTour";

type Rect = { top: number; left: number; width: number; height: number };

function Targets({ rects }: { rects: Record<string, Rect> }) {
  return (
    <>
      {Object.entries(rects).map(([name, r]) => (
        <button
          key={name}
          data-tour={name}
          ref={(el) => {
            if (el) el.getBoundingClientRect = () => ({ ...r, bottom: r.top + r.height, right: r.left + r.width }) as DOMRect;
          }}
        >
          {name}
        </button>
      ))}
    </>
  );
}

const kAll: Record<string, Rect> = {
  upload: { top: 10, left: 600, width: 100, height: 32 },
  search: { top: 100, left: 20, width: 900, height: 36 },
  settings: { top: 10, left: 960, width: 36, height: 36 },
  about: { top: 10, left: 4, width: 32, height: 32 },
};

const card = () => document.querySelector<HTMLElement>("[data-tour-card]");
const place = () => ({ top: card()!.style.top, left: card()!.style.left });

describe("OnboardingTour", () => {
  it("takes the focus onto Next; Enter goes on; Escape ends it for good", async () => {
    render(
      <>
        <Targets rects={kAll} />
        <OnboardingTour ready />
      </>,
    );
    expect(document.activeElement?.textContent).toBe("Next");
    await userEvent.keyboard("{Enter}");
    expect(card()!.textContent).toContain("2 of 4");
    expect(document.activeElement?.textContent).toBe("Next");
    await userEvent.keyboard("{Escape}");
    expect(card()).toBeNull();
    expect(window.localStorage.getItem(kTourKey)).toBe("true");
  });

  it("walks the four steps beside their targets, held 8 px inside the window, and Done marks it", async () => {
    // jsdom's window: 1024 × 768.
    render(
      <>
        <Targets rects={kAll} />
        <OnboardingTour ready />
      </>,
    );
    expect(card()!.textContent).toContain("Upload your first file");
    expect(card()!.textContent).toContain("1 of 4");
    expect(place()).toEqual({ top: "54px", left: "510px" });
    await userEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(place()).toEqual({ top: "148px", left: "330px" });
    await userEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(card()!.textContent).toContain("Press ⌘, to open settings.");
    // Beside a button at the top: pushed down to 8.
    expect(place()).toEqual({ top: "8px", left: "668px" });
    await userEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(card()!.textContent).toContain("4 of 4");
    // Under a logo near the left edge: pushed right to 8.
    expect(place()).toEqual({ top: "54px", left: "8px" });
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(card()).toBeNull();
    expect(window.localStorage.getItem(kTourKey)).toBe("true");
  });

  it("passes over a step whose target is missing: from 1 straight to 3", async () => {
    const { search: _, ...rest } = kAll;
    render(
      <>
        <Targets rects={rest} />
        <OnboardingTour ready />
      </>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(card()!.textContent).toContain("3 of 4");
  });

  it.each(["Skip", "Skip tour"])("%s ends it for good; without the mark it starts at the next ready", async (name) => {
    const { unmount } = render(
      <>
        <Targets rects={kAll} />
        <OnboardingTour ready />
      </>,
    );
    await userEvent.click(screen.getByRole("button", { name }));
    expect(card()).toBeNull();
    unmount();
    render(<OnboardingTour ready />);
    expect(card()).toBeNull();
    window.localStorage.removeItem(kTourKey);
    const { rerender } = render(
      <>
        <Targets rects={kAll} />
        <OnboardingTour ready={false} />
      </>,
    );
    expect(card()).toBeNull();
    rerender(
      <>
        <Targets rects={kAll} />
        <OnboardingTour ready />
      </>,
    );
    expect(card()!.textContent).toContain("1 of 4");
  });

  it("places the card again when the window is resized or anything scrolls", () => {
    const rects = { ...kAll, upload: { ...kAll.upload! } };
    render(
      <>
        <Targets rects={rects} />
        <OnboardingTour ready />
      </>,
    );
    rects.upload.top = 200;
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(place().top).toBe("244px");
    rects.upload.top = 300;
    act(() => void fireEvent.scroll(document.querySelector("[data-tour=upload]")!));
    expect(place().top).toBe("344px");
  });

  it("clamps to the viewport", () => {
    expect(placeCard({ top: 700, bottom: 740, left: 1000, width: 20, height: 40 }, "below", { width: 1024, height: 768 })).toEqual({
      top: 768 - 138,
      left: 1024 - 288,
    });
  });
});
