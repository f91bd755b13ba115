import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { ManageTags } from "./ManageTags";

afterEach(() => {
  cleanup();
  removeFakeShell();
});

function world(stored: string | null) {
  const writes: Array<string | null> = [];
  installFakeShell({
    account_pref_get: () => stored,
    account_pref_set: (args) => {
      writes.push((args as { value: string | null }).value);
      return null;
    },
  });
  return writes;
}

const save = () => screen.getByText("Save") as HTMLButtonElement;

describe("the offered tags", () => {
  it("stores a reordered list, and null once it is the defaults again", async () => {
    const writes = world(null);
    render(<ManageTags onClose={() => undefined} />);
    expect(((await screen.findByLabelText("Tag 1")) as HTMLInputElement).value).toBe("Primary contact");
    expect(save().disabled).toBe(true);
    fireEvent.click(screen.getAllByText("Move down")[0] as HTMLElement);
    fireEvent.click(save());
    await waitFor(() => expect(writes).toEqual([JSON.stringify(["Accounts", "Primary contact", "Billing", "Decision maker", "Technical"])]));
  });

  it("resets a stored list to the defaults as null", async () => {
    const writes = world(JSON.stringify(["Supplier", "Ünïcode ☕"]));
    render(<ManageTags onClose={() => undefined} />);
    expect(((await screen.findByLabelText("Tag 2")) as HTMLInputElement).value).toBe("Ünïcode ☕");
    fireEvent.click(screen.getByText("Reset to the defaults"));
    fireEvent.click(save());
    await waitFor(() => expect(writes).toEqual([null]));
  });

  it("refuses empty and repeated entries", async () => {
    world(null);
    render(<ManageTags onClose={() => undefined} />);
    fireEvent.change(await screen.findByLabelText("Tag 2"), { target: { value: "  " } });
    expect(screen.getByText("Give this tag a name, or remove it")).toBeTruthy();
    expect(save().disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Tag 2"), { target: { value: "primary CONTACT" } });
    expect(screen.getByText("Already on the list")).toBeTruthy();
    expect(save().disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("New tag"), { target: { value: "Billing" } });
    fireEvent.click(screen.getByText("Add"));
    expect(screen.getByText('"Billing" is already on the list')).toBeTruthy();
  });
});

describe("the offered tags read again", () => {
  it("takes a list changed elsewhere, unless the person is editing it", async () => {
    let stored: string | null = null;
    const shell = installFakeShell({ account_pref_get: () => stored, account_pref_set: () => null });
    render(<ManageTags onClose={() => undefined} />);
    expect(((await screen.findByLabelText("Tag 1")) as HTMLInputElement).value).toBe("Primary contact");
    stored = JSON.stringify(["Supplier", "Billing"]);
    shell.fire("sync-applied", null);
    await waitFor(() => expect((screen.getByLabelText("Tag 1") as HTMLInputElement).value).toBe("Supplier"));
    expect(screen.queryByLabelText("Tag 3")).toBeNull();

    fireEvent.change(screen.getByLabelText("Tag 2"), { target: { value: "Invoices" } });
    stored = JSON.stringify(["Partner"]);
    shell.fire("account-prefs-changed", null);
    await waitFor(() => expect(shell.commands().filter((c) => c === "account_pref_get")).toHaveLength(3));
    expect((screen.getByLabelText("Tag 1") as HTMLInputElement).value).toBe("Supplier");
    expect((screen.getByLabelText("Tag 2") as HTMLInputElement).value).toBe("Invoices");
  });
});
