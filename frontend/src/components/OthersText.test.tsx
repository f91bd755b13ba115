import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { OthersText } from "./OthersText";

describe("someone else's text on a screen", () => {
  it("sits in an isolate of its own direction, with its overrides shown", () => {
    const { container } = render(
      <p>
        Sent by <OthersText text={"\u202Eevil"} />: <OthersText text={"invoice\u202Egnp.exe"} /> and <OthersText text="מסמך.pdf" />
      </p>,
    );
    const isolates = Array.from(container.querySelectorAll("bdi"));
    expect(isolates.map((b) => b.getAttribute("dir"))).toEqual(["auto", "auto", "auto"]);
    expect(isolates.map((b) => b.textContent)).toEqual(["[U+202E]evil", "invoice[U+202E]gnp.exe", "מסמך.pdf"]);
    expect(container.textContent).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
  });
});
