import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FilesSidebar } from "./FilesSidebar";

afterEach(() => cleanup());

function sidebar(firstName: string | null, inWorkspace: boolean) {
  render(
    <FilesSidebar
      firstName={firstName}
      inWorkspace={inWorkspace}
      allWorkspaces={!inWorkspace}
      withShared={false}
      section="files"
      showArchived={false}
      folders={[]}
      onSection={() => {}}
      onOpenFolder={() => {}}
    />,
  );
}

describe("the files sidebar's square", () => {
  // The same letters the Home window's workspace cards show for the name.
  const cases: Array<[string, string]> = [
    ["Walker Consulting", "WC"],
    ["  zoë   de   la Cruz ", "ZD"],
    ["acme", "AC"],
    ["Ölwerk", "ÖL"],
    ["😀x", "😀X"],
    ["Z", "Z"],
  ];
  it.each(cases)("shows %j as %s", (name, initials) => {
    sidebar(name, true);
    expect(screen.getByTestId("workspace-badge").textContent).toBe(initials);
  });

  it("is not drawn for a name that is no workspace's", () => {
    sidebar("All files", false);
    expect(screen.getByText("All workspaces")).toBeInTheDocument();
    expect(screen.queryByTestId("workspace-badge")).toBeNull();
    expect(screen.queryByText("AL")).toBeNull();
  });
});
