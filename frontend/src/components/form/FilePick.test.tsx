import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FilePick } from "./FilePick";

describe("file pick", () => {
  it("shows the chosen file's name in its own words and takes the same file again after a pick", () => {
    const onPick = vi.fn();
    render(<FilePick label="Choose a CSV file…" accept=".csv" none="No file chosen yet" onPick={onPick} />);
    expect(screen.getByRole("button", { name: "Choose a CSV file…" })).toBeInTheDocument();
    expect(screen.getByText("No file chosen yet")).toBeInTheDocument();
    const input = screen.getByLabelText("Choose a CSV file…", { selector: "input" }) as HTMLInputElement;
    const file = new File(["a,b\n"], "كشف حساب.csv", { type: "text/csv" });
    fireEvent.change(input, { target: { files: [file] } });
    expect(screen.getByText("كشف حساب.csv")).toBeInTheDocument();
    // The field is empty again, so the browser reports the same file chosen a second time.
    expect(input.value).toBe("");
    fireEvent.change(input, { target: { files: [file] } });
    expect(onPick).toHaveBeenCalledTimes(2);
  });
});
