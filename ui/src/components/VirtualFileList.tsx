/**
 * The scrolling list of file rows. Only the rows that meet the visible area, and 10 on either
 * side (one while the list scrolls), are in the document; every row is 68 px, so positions come
 * from multiplication and no row is ever measured. The list's height follows its content up to
 * the window's height minus 220 px, and the keyboard-focused row is kept in view.
 */
import { useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { FileInfo } from "../lib/core-api";
import { cn } from "../lib/cn";
import { FileRow, type FileRowActions } from "./FileRow";

export const kRowHeight = 68;
export const kOverscan = 10;
// Scrolled fast, every frame meets rows it has not drawn yet: each one more on either side of the
// visible area is a row made and dropped again in that frame. The full overscan comes back once
// the list has been still for a moment.
export const kScrollingOverscan = 1;
const kChrome = 220;

export interface VirtualFileListProps {
  files: FileInfo[];
  busyFileIds: ReadonlySet<string>;
  modifiedFileIds: ReadonlySet<string>;
  actions: FileRowActions;
  searchQuery?: string;
  focusedIndex?: number | null;
}

const rowHeight = () => kRowHeight;

function maxHeight(): number {
  return Math.max(0, window.innerHeight - kChrome);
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

// The visible area is known without layout: the window's height, less the browser's chrome.
function observeViewport(_: Virtualizer<HTMLDivElement, Element>, report: (rect: { width: number; height: number }) => void) {
  const update = () => report({ width: window.innerWidth, height: maxHeight() });
  update();
  window.addEventListener("resize", update);
  return () => window.removeEventListener("resize", update);
}

export function VirtualFileList({ files, busyFileIds, modifiedFileIds, actions, searchQuery, focusedIndex }: VirtualFileListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [limit, setLimit] = useState(maxHeight);
  useEffect(() => {
    const update = () => setLimit(maxHeight());
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);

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
    observeElementRect: observeViewport,
    initialRect: { width: 0, height: maxHeight() },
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
