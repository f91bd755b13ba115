import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { WindowedList, windowOf } from "./WindowedList";

const key = (i: number) => `k${i}`;
const numbers = (n: number) => Array.from({ length: n }, (_, i) => i);

function drawn(): number[] {
  return Array.from(document.querySelectorAll<HTMLElement>("[data-index]")).map((el) => Number(el.dataset.index));
}

function scrollTo(list: HTMLElement, top: number) {
  list.scrollTop = top;
  fireEvent.scroll(list);
}

function Picker({ count, columns = 1, onNearEnd, scrollKey }: { count: number; columns?: number; onNearEnd?: () => void; scrollKey?: string }) {
  const [picked, setPicked] = useState<ReadonlySet<number>>(new Set());
  const [opened, setOpened] = useState<number | null>(null);
  return (
    <>
      <p data-testid="opened">{opened ?? "none"}</p>
      <WindowedList
        label="Things"
        items={numbers(count)}
        columns={columns}
        itemKey={key}
        rowHeight={20}
        initialHeight={200}
        isSelected={(i) => picked.has(i)}
        onToggle={(i) => setPicked((old) => new Set(old).add(i))}
        onActivate={(i) => setOpened(i)}
        onNearEnd={onNearEnd}
        scrollKey={scrollKey}
        renderItem={(i) => `Item ${i}`}
      />
    </>
  );
}

describe("the rows a windowed list draws", () => {
  // Rows of 20 px, a viewport of 100 px, two rows of overscan.
  const fixed = Array.from({ length: 101 }, (_, i) => i * 20);
  const mixed = [0, 50, 60, 160, 170, 175];
  it.each([
    ["the top", fixed, 0, { first: 0, last: 7 }],
    ["a row boundary", fixed, 400, { first: 18, last: 27 }],
    ["mid-row", fixed, 410, { first: 18, last: 28 }],
    ["the bottom", fixed, 1900, { first: 93, last: 100 }],
    ["past the end", fixed, 5000, { first: 97, last: 100 }],
    ["rows of measured heights", mixed, 55, { first: 0, last: 5 }],
    ["an empty list", [0], 0, { first: 0, last: 0 }],
  ])("at %s", (_, offsets, top, expected) => {
    expect(windowOf(offsets, top, 100, 2)).toEqual(expected);
  });

  it("draws a window of a long list and follows the scroll", () => {
    render(<Picker count={10_000} />);
    const list = screen.getByRole("listbox", { name: "Things" });
    expect(drawn()).toEqual(Array.from({ length: 14 }, (_, i) => i));
    scrollTo(list, 5000);
    expect(drawn()).toEqual(Array.from({ length: 18 }, (_, i) => 246 + i));
    expect(screen.getByText("Item 250").closest("[role=option]")).toHaveAttribute("aria-setsize", "10000");
    expect(screen.getByText("Item 250").closest("[role=option]")).toHaveAttribute("aria-posinset", "251");
  });

  it("draws the items a scroll brings into view and leaves those already drawn as they were", () => {
    const drawItem = vi.fn((i: number) => `Item ${i}`);
    render(<WindowedList label="Things" items={numbers(1000)} itemKey={key} rowHeight={20} initialHeight={200} renderItem={drawItem} />);
    expect(drawItem).toHaveBeenCalledTimes(14);
    drawItem.mockClear();
    // Five rows down: row 0 leaves the window, rows 14-18 come into it, 1-13 stay drawn.
    scrollTo(screen.getByRole("listbox"), 100);
    expect(drawn()).toEqual(Array.from({ length: 18 }, (_, i) => 1 + i));
    expect(drawItem.mock.calls.map(([i]) => i)).toEqual([14, 15, 16, 17, 18]);
  });

  it("places rows by their measured heights", () => {
    const tall = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      const row = this.dataset.rowKey;
      return row === undefined ? 0 : Number(row.slice(1)) % 2 === 0 ? 40 : 20;
    });
    try {
      render(<WindowedList label="Things" items={numbers(100)} itemKey={key} rowHeight={20} measure initialHeight={200} renderItem={(i) => `Item ${i}`} />);
      const top = (i: number) => screen.getByText(`Item ${i}`).closest<HTMLElement>("[data-row-key]")?.style.top;
      // Rows alternate 40 and 20 px: row 3 starts after 40 + 20 + 40.
      expect([top(0), top(1), top(3)]).toEqual(["0px", "40px", "100px"]);
    } finally {
      tall.mockRestore();
    }
  });

  it("asks for the next page only near the end, a few screens before it is reached", () => {
    const more = vi.fn();
    render(<Picker count={1000} onNearEnd={more} />);
    expect(more).not.toHaveBeenCalled();
    // Rows of 20 px, a screen of 200 px: 18,000 px is nine screens from the end.
    scrollTo(screen.getByRole("listbox"), 18_000);
    expect(more).not.toHaveBeenCalled();
    // Two and a half screens from the end the page is asked for, before the last rows are drawn.
    scrollTo(screen.getByRole("listbox"), 19_300);
    expect(more).toHaveBeenCalled();
  });
});

describe("moving through a windowed list with the keyboard", () => {
  const focused = () => Number((document.activeElement as HTMLElement).dataset.index);

  it("moves the focus across the window, drawing the rows it reaches", () => {
    render(<Picker count={5000} />);
    const first = screen.getByText("Item 0").closest<HTMLElement>("[role=option]")!;
    expect(first).toHaveAttribute("tabindex", "0");
    act(() => first.focus());
    const steps: [string, number][] = [
      ["ArrowDown", 1],
      ["PageDown", 11],
      ["End", 4999],
      ["ArrowUp", 4998],
      ["PageUp", 4988],
      ["Home", 0],
      ["ArrowUp", 0],
    ];
    for (const [keyName, expected] of steps) {
      fireEvent.keyDown(document.activeElement!, { key: keyName });
      expect([keyName, focused()]).toEqual([keyName, expected]);
      expect(drawn()).toContain(expected);
    }
    expect(drawn().length).toBeLessThan(30);
  });

  it("moves by a row and by a card in a grid", () => {
    render(<Picker count={100} columns={3} />);
    act(() => screen.getByText("Item 0").closest<HTMLElement>("[role=option]")!.focus());
    for (const [keyName, expected] of [
      ["ArrowRight", 1],
      ["ArrowDown", 4],
      ["ArrowLeft", 3],
      ["End", 99],
      ["ArrowDown", 99],
    ] as const) {
      fireEvent.keyDown(document.activeElement!, { key: keyName });
      expect([keyName, focused()]).toEqual([keyName, expected]);
    }
  });

  it("keeps the focused item drawn when the list is scrolled away from it", () => {
    render(<Picker count={5000} />);
    const list = screen.getByRole("listbox");
    act(() => screen.getByText("Item 3").closest<HTMLElement>("[role=option]")!.focus());
    scrollTo(list, 40_000);
    expect(drawn()).toContain(3);
    expect(focused()).toBe(3);
    expect(drawn()).toContain(2000);
  });

  it("keeps the selection and activates the focused item", () => {
    render(<Picker count={5000} />);
    const list = screen.getByRole("listbox");
    act(() => screen.getByText("Item 0").closest<HTMLElement>("[role=option]")!.focus());
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    fireEvent.keyDown(document.activeElement!, { key: " " });
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    fireEvent.keyDown(document.activeElement!, { key: " " });
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    expect(screen.getByTestId("opened")).toHaveTextContent("4999");
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    scrollTo(list, 0);
    const selected = () =>
      Array.from(document.querySelectorAll<HTMLElement>("[aria-selected=true]"))
        .map((el) => Number(el.dataset.index))
        .sort((a, b) => a - b);
    expect(selected()).toEqual([1]);
    scrollTo(list, 99_900);
    expect(selected()).toEqual([4999]);
  });
});

describe("a windowed list's scroll position", () => {
  it("is where the person left it when the list is shown again", () => {
    const first = render(<Picker count={3000} scrollKey="things" />);
    scrollTo(screen.getByRole("listbox"), 20_000);
    first.unmount();
    render(<Picker count={3000} scrollKey="things" />);
    expect(screen.getByRole("listbox").scrollTop).toBe(20_000);
    expect(drawn()).toContain(1000);
    expect(drawn()).not.toContain(0);
  });
});
