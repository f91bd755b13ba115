import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { RefusedRecords, readRefused, useRefusedRecords } from "./RefusedRecords";

function Harness() {
  const refused = useRefusedRecords();
  return <RefusedRecords records={refused.records} onDismiss={refused.dismiss} />;
}

const rows = () =>
  within(screen.getByRole("region", { name: "Changes not taken" }))
    .getAllByRole("listitem")
    .map((li) => li.textContent);

afterEach(() => {
  cleanup();
  removeFakeShell();
});

describe("records another device sent that this one did not take", () => {
  it.each([
    ["account_prefs k1: Setting value is longer than 100000 characters", { what: "Setting k1", why: "Setting value is longer than 100000 characters" }],
    ["tabs t: 1: Tab address is too long: 70000", { what: "Tab t", why: "1: Tab address is too long: 70000" }],
    ["no reason given", { what: "no reason given", why: "" }],
    ["? x1: invalid type: integer `5`", { what: "? x1", why: "invalid type: integer `5`" }],
    ["later_table y: too long", { what: "later_table y", why: "too long" }],
  ])("%s reads as what and why", (text, expected) => {
    expect(readRefused(text)).toEqual(expected);
  });

  it("lists each refused record with its reason as the sync reports them, once each, until dismissed", async () => {
    const shell = installFakeShell({});
    render(<Harness />);
    expect(screen.queryByRole("region", { name: "Changes not taken" })).toBeNull();
    await waitFor(() => expect(shell.listenerCount("sync-refused")).toBe(1));

    act(() => shell.fire("sync-refused", { title: "A change from another device was not taken", records: ["account_prefs k1: Setting name is longer than 200 characters"] }));
    const region = screen.getByRole("region", { name: "Changes not taken" });
    expect(within(region).getByRole("heading")).toHaveTextContent("A change from another device was not taken");
    expect(rows()).toEqual(["Setting k1:Setting name is longer than 200 characters"]);

    // A later round names the same record again beside a new one: each is listed once.
    act(() =>
      shell.fire("sync-refused", {
        title: "2 changes from another device were not taken",
        records: ["account_prefs k1: Setting name is longer than 200 characters", "time_segments s9: Duration is more than 31 days"],
      }),
    );
    expect(within(region).getByRole("heading")).toHaveTextContent("2 changes from another device were not taken");
    expect(rows()).toEqual(["Setting k1:Setting name is longer than 200 characters", "Time entry s9:Duration is more than 31 days"]);

    // A payload of the wrong shape is dropped before it reaches the list.
    act(() => shell.fire("sync-refused", { title: "x", records: [7] }));
    expect(rows()).toHaveLength(2);

    await userEvent.click(screen.getByRole("button", { name: "Dismiss changes not taken" }));
    expect(screen.queryByRole("region", { name: "Changes not taken" })).toBeNull();
  });
});
