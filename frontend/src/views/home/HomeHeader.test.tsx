import { render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import { HomeHeader } from "./HomeHeader";

const props = { now: new Date(2026, 0, 5, 9), firstName: "Ben", view: "active" as const, activeCount: 1, attentionCount: 0, archivedCount: 0, syncing: false, totalSeconds: 0 };

it("says the program is offline only while the service cannot be reached", () => {
  const { rerender } = render(<HomeHeader {...props} />);
  expect(screen.queryByRole("status")).toBeNull();
  rerender(<HomeHeader {...props} offline />);
  expect(screen.getByRole("status").textContent).toBe(
    "Offline - Tovelin cannot reach its service. Shared workspaces show your access as last seen; changes wait until you are back online.",
  );
});
