import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fieldValues, flushTypedTextOnPress, withFieldValues } from "./fieldValues";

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
