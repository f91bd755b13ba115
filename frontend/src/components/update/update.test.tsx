import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { UpdateDialog } from "./UpdateDialog";
import { UpdateMenuItems, UpdateTopBarButton } from "./UpdateControls";
import { useUpdateControls } from "./useUpdateControls";

const OFFER = { version: "2.1.13", notes: "Fixes\n- a\n* b" };
let focused = true;

beforeEach(() => {
  focused = true;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
});
afterEach(removeFakeShell);

function never(): Promise<never> {
  return new Promise(() => undefined);
}

describe("update dialog", () => {
  it("offers the staged update with its notes and shows the download's progress", async () => {
    const shell = installFakeShell({ updater_status: () => OFFER, apply_update: never });
    renderWithReporter(<UpdateDialog />);
    await screen.findByText("Tovelin 2.1.13 is ready to install.");
    const notes = screen.getByTestId("update-notes");
    expect(notes.querySelectorAll("h3")).toHaveLength(1);
    expect([...notes.querySelectorAll("p")].map((p) => p.textContent)).toEqual(["• a", "• b"]);

    await userEvent.click(screen.getByRole("button", { name: "Update & restart" }));
    expect(screen.getByRole("button", { name: "Updating…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Later" })).toBeDisabled();
    for (const [payload, label] of [
      [{ downloaded: 999, total: 1000 }, "Downloading… 99%"],
      [{ downloaded: 1000, total: 1000 }, "Downloading… 99%"],
      [{ downloaded: 10, total: 0 }, "Updating…"],
    ] as const) {
      act(() => shell.fire("update-progress", payload));
      expect(screen.getByRole("button", { name: label })).toBeInTheDocument();
    }
  });

  it("shows a failed install's message without its Error prefix", async () => {
    installFakeShell({
      updater_status: () => OFFER,
      apply_update: () => {
        throw "Error: The update couldn't be installed: bad signature";
      },
    });
    renderWithReporter(<UpdateDialog />);
    await userEvent.click(await screen.findByRole("button", { name: "Update & restart" }));
    await screen.findByText("The update couldn't be installed: bad signature");
    expect(screen.getByRole("button", { name: "Update & restart" })).toBeEnabled();
  });

  it("waits for focus when the window is in the background, unless the user asked", async () => {
    focused = false;
    const shell = installFakeShell({ updater_status: () => null });
    renderWithReporter(<UpdateDialog />);
    await act(async () => undefined);
    act(() => shell.fire("update-available", OFFER));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    act(() => void fireEvent.focus(window));
    expect(screen.getByRole("dialog", { name: "Update ready" })).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Later" }));
    act(() => void window.dispatchEvent(new CustomEvent("tovelin:update-check-found", { detail: { version: "2.1.14", notes: "" } })));
    expect(screen.getByText("Tovelin 2.1.14 is ready to install.")).toBeInTheDocument();
    expect(screen.queryByTestId("update-notes")).not.toBeInTheDocument();
  });

  it.each([
    ["a real version", "2.1.13", 1],
    ["the simulated version", "9.9.9", 0],
  ])("Later on %s reports %d time(s) and announces itself", async (_name, version, reports) => {
    installFakeShell({ updater_status: () => ({ version, notes: "" }) });
    const later = vi.fn();
    window.addEventListener("tovelin:update-later", later);
    const { sent } = renderWithReporter(<UpdateDialog />);
    await userEvent.click(await screen.findByRole("button", { name: "Later" }));
    window.removeEventListener("tovelin:update-later", later);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(later).toHaveBeenCalledTimes(1);
    expect(sent.map((e) => e.message)).toEqual(reports ? [`UPDATER later pressed (offered ${version})`] : []);
  });

  it("replaces the offer with the blocking dialog when this build is refused", async () => {
    const shell = installFakeShell({ updater_status: () => OFFER, apply_update: () => { throw "Error: offline"; } });
    renderWithReporter(<UpdateDialog />);
    await screen.findByText("Update ready");
    act(() => shell.fire("upgrade-required", null));
    expect(screen.getByText("Update required")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Later" })).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Update & restart" }));
    await screen.findByText("offline - you can also download the latest installer from the Tovelin team.");
  });
});

function Controls() {
  const controls = useUpdateControls();
  return (
    <>
      <UpdateTopBarButton controls={controls} />
      <div role="menu">
        <UpdateMenuItems controls={controls} closeMenu={() => undefined} />
      </div>
    </>
  );
}

describe("update controls", () => {
  let shell: FakeShell;

  it("checks on request and shows the answer for four seconds", async () => {
    let answer: unknown = null;
    shell = installFakeShell({
      updater_status: () => null,
      core_version: () => "2.1.12 · linux-release-1113-1102",
      updater_check_now: () => {
        if (answer === "fail") throw "feed down";
        return answer;
      },
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<Controls />);
    await screen.findByText("v2.1.12 · linux-release-1113-1102");
    expect(screen.queryByText("Simulate an update found (beta)")).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole("menuitem", { name: "Check for updates" }));
    await screen.findByRole("menuitem", { name: "You're on the latest version." });
    act(() => void vi.advanceTimersByTime(4000));
    expect(screen.getByRole("menuitem", { name: "Check for updates" })).toBeInTheDocument();

    answer = "fail";
    fireEvent.click(screen.getByRole("menuitem", { name: "Check for updates" }));
    await screen.findByRole("menuitem", { name: "Couldn't check just now - try again in a minute." });

    answer = { version: "2.1.13", notes: "" };
    const found = vi.fn();
    window.addEventListener("tovelin:update-check-found", found);
    fireEvent.click(screen.getByRole("menuitem", { name: "Couldn't check just now - try again in a minute." }));
    await waitFor(() => expect(found).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(screen.getAllByRole("menuitem")[0]).toBeEnabled());
    window.removeEventListener("tovelin:update-check-found", found);
    expect((found.mock.calls[0]![0] as CustomEvent).detail).toEqual(answer);
    vi.useRealTimers();
  });

  it("shows the top-bar button after Later and turns a failure into a retry", async () => {
    shell = installFakeShell({
      updater_status: () => OFFER,
      core_version: () => "2.1.12-beta-3",
      apply_update: () => {
        throw "Error: disk full";
      },
    });
    render(<Controls />);
    await screen.findByRole("menuitem", { name: "Install update (v2.1.13)" });
    expect(screen.queryByRole("button", { name: /Update Available/ })).not.toBeInTheDocument();
    act(() => void window.dispatchEvent(new CustomEvent("tovelin:update-later")));
    const button = screen.getByRole("button", { name: "Update Available - Click Here to Restart" });
    expect(button).toHaveAttribute("title", "Tovelin 2.1.13 is ready. Installing restarts Tovelin; nothing you are doing is lost.");
    await userEvent.click(button);
    const retry = await screen.findByRole("button", { name: "Update failed - click to retry" });
    expect(retry).toHaveAttribute("title", "disk full - click to try again");
    expect(shell.commands().filter((c) => c === "apply_update")).toHaveLength(1);

    await userEvent.click(screen.getByRole("menuitem", { name: "Simulate an update found (beta)" }));
    expect(screen.getByRole("menuitem", { name: "Install update (v9.9.9)" })).toBeInTheDocument();
  });
});
