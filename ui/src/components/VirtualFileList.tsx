/**
 * The scrolling list of file rows. Only the rows that meet the visible area, and 10 on either
 * side (one while the list scrolls), are in the document; every row is 68 px, so positions come
 * from multiplication and no row is ever measured. The list's height follows its content up to
 * the space left below its top in the window, and the keyboard-focused row is kept in view.
 */
import { useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import type { FileInfo } from "../lib/core-api";
import { cn } from "../lib/cn";
import { FileRow, type FileRowActions } from "./FileRow";
import { useCornerSpace } from "./ui/sonner";

export const kRowHeight = 68;
export const kOverscan = 10;
// Scrolled fast, every frame meets rows it has not drawn yet: each one more on either side of the
// visible area is a row made and dropped again in that frame. The full overscan comes back once
// the list has been still for a moment.
export const kScrollingOverscan = 1;
// What stands above the list before it has been laid out once (the browser's header, folder bar,
// tabs and search bar on one line each), and the browser's margin below it.
const kChromeGuess = 220;
const kMarginBelow = 16;

export interface VirtualFileListProps {
  files: FileInfo[];
  busyFileIds: ReadonlySet<string>;
  modifiedFileIds: ReadonlySet<string>;
  actions: FileRowActions;
  searchQuery?: string;
  focusedIndex?: number | null;
}

const rowHeight = () => kRowHeight;

/**
 * The list's greatest height: the window's height less what stands above the list (measured, as
 * the header wraps in a narrow window and a banner may show above it) and the margin below it,
 * or the space the corner's toasts take.
 */
function maxHeight(list: HTMLElement | null, corner: number): number {
  const top = list ? list.getBoundingClientRect().top + window.scrollY : kChromeGuess - kMarginBelow;
  // While toasts (or the update card) take the bottom right corner, the list ends above them:
  // a toast over the last row's button would take the click meant for it.
  const below = Math.max(kMarginBelow, corner > 0 ? corner + kMarginBelow / 2 : 0);
  return Math.max(0, Math.floor(window.innerHeight - top - below));
}

/** The scroll offset that brings row `index` into a view of `view` px with the least movement. */
export function offsetForRow(index: number, scroll: number, view: number, count: number): number {
  const top = index * kRowHeight;
  const bottom = top + kRowHeight;
  let next = scroll;
  if (bottom >= scroll + view) next = bottom - view;
  else if (top <= scroll) next = top;
  return Math.max(0, Math.min(next, count * kRowHeight - view));
}

type Rect = { width: number; height: number };

export function VirtualFileList({ files, busyFileIds, modifiedFileIds, actions, searchQuery, focusedIndex }: VirtualFileListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const corner = useCornerSpace();
  const cornerNow = useRef(corner);
  cornerNow.current = corner;
  const [limit, setLimit] = useState(() => maxHeight(null, corner));
  // The visible area as the list reports it to the windowing, which never measures the list.
  const reportView = useRef<((rect: Rect) => void) | null>(null);
  const limitNow = useRef(limit);
  const observeView = useCallback((_: Virtualizer<HTMLDivElement, Element>, report: (rect: Rect) => void) => {
    reportView.current = report;
    report({ width: window.innerWidth, height: limitNow.current });
    return () => {
      reportView.current = null;
    };
  }, []);

  // Measured once laid out, and again when the window or what stands above the list changes size
  // (which changes the page's height, the body's: the list itself keeps its top).
  const updateLimit = useCallback(() => {
    const next = maxHeight(scroller.current, cornerNow.current);
    if (next === limitNow.current) return;
    limitNow.current = next;
    setLimit(next);
    reportView.current?.({ width: window.innerWidth, height: next });
  }, []);
  useLayoutEffect(updateLimit, [corner, updateLimit]);
  useLayoutEffect(() => {
    const update = updateLimit;
    update();
    const resized = new ResizeObserver(update);
    resized.observe(document.body);
    window.addEventListener("resize", update);
    return () => {
      resized.disconnect();
      window.removeEventListener("resize", update);
    };
  }, [updateLimit]);

  // The options stay the same objects from one drawing to the next: a new key function makes the
  // list lay out every one of its rows again, on every scrolled frame.
  const getItemKey = useCallback((index: number) => files[index]!.file_id, [files]);
  const getScrollElement = useCallback(() => scroller.current, []);
  const [scrolling, setScrolling] = useState(false);
  const onChange = useCallback((v: Virtualizer<HTMLDivElement, Element>) => setScrolling(v.isScrolling), []);
  const virtualizer = useVirtualizer({
    count: files.length,
    getScrollElement,
    estimateSize: rowHeight,
    overscan: scrolling ? kScrollingOverscan : kOverscan,
    onChange,
    getItemKey,
    observeElementRect: observeView,
    initialRect: { width: 0, height: limit },
  });

  const total = files.length * kRowHeight;
  const view = Math.min(total, limit);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || focusedIndex == null || focusedIndex < 0 || focusedIndex >= files.length) return;
    const next = offsetForRow(focusedIndex, el.scrollTop, view, files.length);
    if (next !== el.scrollTop) el.scrollTop = next;
  }, [focusedIndex, files.length, view]);

  return (
    <div ref={scroller} data-file-list className="overflow-y-auto" style={{ height: view }}>
      <div className="relative w-full" style={{ height: total }}>
        {virtualizer.getVirtualItems().map((item) => {
          const file = files[item.index]!;
          return (
            <div
              key={item.key}
              data-index={item.index}
              data-focused={item.index === focusedIndex || undefined}
              className={cn(
                "absolute top-0 left-0 w-full py-0.5",
                item.index === focusedIndex && "rounded-lg outline-2 outline-primary/70",
              )}
              style={{ height: kRowHeight, transform: `translateY(${item.index * kRowHeight}px)` }}
            >
              <FileRow
                file={file}
                actions={actions}
                isBusy={busyFileIds.has(file.file_id)}
                isModified={modifiedFileIds.has(file.file_id)}
                searchQuery={searchQuery}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}
