import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fieldValues, flushTypedTextOnPress, typingSettled, withFieldValues } from "./fieldValues";

/** Text in a field as keys that reached the page but not yet the component leave it. */
function typedButNotRendered(field: HTMLElement, value: string) {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
}

function Note({ onSave, onEdit, multiline }: { onSave: (text: string) => void; onEdit: () => void; multiline: boolean }) {
  const [text, setTextState] = useState("");
  const setText = (value: string) => {
    onEdit();
    setTextState(value);
  };
  return (
    <>
      {multiline ? (
        <textarea aria-label="Note" value={text} onChange={(e) => setText(e.target.value)} />
      ) : (
        <input aria-label="Note" value={text} onChange={(e) => setText(e.target.value)} />
      )}
      <button type="button" onClick={() => onSave(text)}>
        Save
      </button>
    </>
  );
}

let release: (() => void) | null = null;
afterEach(() => {
  release?.();
  release = null;
});

describe("typed text and presses", () => {
  it.each([
    { what: "a field", multiline: false, text: "Café · 5 €" },
    { what: "a text area", multiline: true, text: "Zeile eins\nzweite Zeile — 東京" },
  ])("a press on a button after the last keys hands $what's whole text to the click", ({ multiline, text }) => {
    release = flushTypedTextOnPress(document);
    const onSave = vi.fn();
    const onEdit = vi.fn();
    render(<Note onSave={onSave} onEdit={onEdit} multiline={multiline} />);
    const field = screen.getByLabelText("Note");
    fireEvent.change(field, { target: { value: text.slice(0, -1) } });
    field.focus();
    typedButNotRendered(field, text);
    const save = screen.getByRole("button", { name: "Save" });
    fireEvent.pointerDown(save);
    fireEvent.mouseDown(save);
    fireEvent.click(save);
    expect(onSave).toHaveBeenCalledWith(text);
    expect(onEdit).toHaveBeenCalledTimes(2); // the typing, then the text the press brought in
    // A field the component already holds is not reported again.
    fireEvent.pointerDown(save);
    fireEvent.click(save);
    expect(onEdit).toHaveBeenCalledTimes(2);
    expect(onSave).toHaveBeenLastCalledWith(text);
  });

  it("reads a form's named text fields, leaving out check boxes and unnamed fields", () => {
    render(
      <form aria-label="f">
        <input name="email" defaultValue="ann@example.com" />
        <input name="password" type="password" defaultValue="pässwörd" />
        <textarea name="note" defaultValue={"two\nlines"} />
        <input name="remember" type="checkbox" defaultChecked />
        <input defaultValue="no name" />
      </form>,
    );
    const form = screen.getByRole("form", { name: "f" }) as HTMLFormElement;
    expect(fieldValues(form)).toEqual({ email: "ann@example.com", password: "pässwörd", note: "two\nlines" });
    expect(fieldValues(null)).toEqual({});
    const state = { email: "ann@example.co", password: "", code: "kept", remember: false };
    expect(withFieldValues(state, form, ["email", "password", "code"])).toEqual({ email: "ann@example.com", password: "pässwörd", code: "kept", remember: false });
  });
});

type Counted = { __tovelinKeysGiven?: number; __tovelinKeysSeen?: number };
let caseStart = 0;

describe("waiting for keys still on their way after a press", () => {
  afterEach(() => {
    vi.useRealTimers();
    delete (window as Counted).__tovelinKeysGiven;
    delete (window as Counted).__tovelinKeysSeen;
  });

  // `keys`: when (ms after the submit started waiting) a key reaches the page, and the page's
  // count after it. `settles`: when the wait ends.
  it.each([
    { what: "every key given has arrived: no wait", given: 6, seen: 6, keys: [], settles: 0 },
    { what: "keys typed after the press are not waited for", given: 6, seen: 8, keys: [], settles: 0 },
    // The machine stalls 2.2 s between two keys: longer than any quiet time, and the 2 s of the
    // old rule would have read the field at 2000 with one key missing.
    { what: "the last key given arrives late", given: 6, seen: 3, keys: [{ at: 400, seen: 4 }, { at: 800, seen: 5 }, { at: 3000, seen: 6 }], settles: 3000 },
    { what: "keys that never arrive hold it no longer than the limit", given: 6, seen: 3, keys: [{ at: 100, seen: 4 }, { at: 200, seen: 5 }], settles: 10_000 },
    // No counts: quiet for 250 ms after the last key (300 + 250).
    { what: "without counts, the quiet time after the last key", given: undefined, seen: undefined, keys: [{ at: 100 }, { at: 300 }], settles: 550 },
    { what: "a given number without the page's own count uses the quiet time", given: 6, seen: undefined, keys: [], settles: 250 },
  ] as { what: string; given?: number; seen?: number; keys: { at: number; seen?: number }[]; settles: number }[])(
    "$what",
    async ({ given, seen, keys, settles }) => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
      // Each case starts an hour after the last one's start: the keys it typed are long past.
      caseStart += 3_600_000;
      vi.advanceTimersByTime(caseStart);
      release = flushTypedTextOnPress(document);
      const page = window as Counted;
      if (given !== undefined) page.__tovelinKeysGiven = given;
      if (seen !== undefined) page.__tovelinKeysSeen = seen;
      const start = performance.now();
      for (const key of keys) {
        setTimeout(() => {
          if (key.seen !== undefined) page.__tovelinKeysSeen = key.seen;
          document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
        }, key.at);
      }
      let settledAfter: number | null = null;
      void typingSettled().then(() => {
        settledAfter = performance.now() - start;
      });
      await vi.advanceTimersByTimeAsync(20_000);
      // The fake clock runs a timer of no delay set from another timer 1 ms later.
      expect(settledAfter).toBeGreaterThanOrEqual(settles);
      expect(settledAfter).toBeLessThanOrEqual(settles + 1);
    },
  );
});
