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
