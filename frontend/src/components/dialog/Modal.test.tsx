import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Modal } from "./Modal";

describe("modal dialog", () => {
  it("closes on Escape, only the topmost of two shown one over the other", () => {
    const under = vi.fn();
    const over = vi.fn();
    const { rerender } = render(
      <>
        <Modal label="Edit workspace" onBackdrop={under}>
          <input aria-label="Name" />
        </Modal>
        <Modal label="Message" onBackdrop={over}>
          text
        </Modal>
      </>,
    );
    fireEvent.keyDown(screen.getByLabelText("Name"), { key: "Escape" });
    expect(over).toHaveBeenCalledTimes(1);
    expect(under).not.toHaveBeenCalled();

    rerender(
      <Modal label="Edit workspace" onBackdrop={under}>
        <input aria-label="Name" />
      </Modal>,
    );
    fireEvent.keyDown(document, { key: "Enter" });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(under).toHaveBeenCalledTimes(1);
  });
});
