/**
 * What the named text fields of a form hold at this moment, read from the page itself. A submit
 * reads these rather than the component's state: under load the click that submits can be handled
 * before the render that takes in the last keys typed, and the text sent would lose them.
 * Check boxes, radio buttons and unnamed fields are left out.
 */
export function fieldValues(form: HTMLFormElement | null | undefined): Record<string, string> {
  const values: Record<string, string> = {};
  if (!form) return values;
  for (const element of Array.from(form.elements)) {
    if (!(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement)) continue;
    if (!element.name || (element instanceof HTMLInputElement && (element.type === "checkbox" || element.type === "radio"))) continue;
    values[element.name] = element.value;
  }
  return values;
}

/** `state` with each of `keys` replaced by the form's field of that name, where the form has one. */
export function withFieldValues<T extends object, K extends keyof T & string>(state: T, form: HTMLFormElement | null | undefined, keys: readonly K[]): T {
  const typed = fieldValues(form);
  const merged = { ...state };
  for (const key of keys) {
    const value = typed[key];
    if (value !== undefined) (merged as Record<string, unknown>)[key] = value;
  }
  return merged;
}

/** What a field holds now (see `fieldValues`); `fallback` while the field is not on the page. */
export function valueOf(field: { value: string } | null | undefined, fallback: string): string {
  return field ? field.value : fallback;
}

/**
 * Before a press acts, the focused text field tells the page's components what it holds: a field
 * whose last keys the components have not taken in yet gets an input event, so their state (and
 * every handler of the click that follows) sees the whole text. A field they are up to date with
 * is not reported again. Answers the function that removes the listeners.
 */
export function flushTypedTextOnPress(doc: Document = document): () => void {
  const flush = () => {
    const field = doc.activeElement;
    if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) field.dispatchEvent(new Event("input", { bubbles: true }));
  };
  doc.addEventListener("pointerdown", flush, true);
  doc.addEventListener("mousedown", flush, true);
  return () => {
    doc.removeEventListener("pointerdown", flush, true);
    doc.removeEventListener("mousedown", flush, true);
  };
}
