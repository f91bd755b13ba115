import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { EmailLoggingPanel, looksLikeAddress } from "./EmailLogging";

afterEach(() => {
  cleanup();
  removeFakeShell();
});

describe("the email logging tab", () => {
  it.each([
    ["a@b.c", true],
    ["a@b", false],
    ["a b@c.d", false],
    ["@b.c", false],
    ["a@@b.c", false],
  ])("%j has the shape of an address: %j", (text, want) => expect(looksLikeAddress(text)).toBe(want));

  it("says the feature is off when the address cannot be read", async () => {
    installFakeShell({
      mail_address: () => {
        throw "Not signed in.";
      },
    });
    render(<EmailLoggingPanel />);
    expect(await screen.findByText("Email logging isn't switched on for your account yet.")).toBeTruthy();
  });

  it("adds a trimmed, lower-cased sender once and replaces the address", async () => {
    const shell = installFakeShell({
      mail_address: () => ({ enabled: true, address: "in-1@in.test", senders: ["me@home.test"] }),
      mail_senders_set: (args) => ({ enabled: true, senders: args.senders }),
      mail_address_rotate: () => ({ enabled: true, address: "in-2@in.test" }),
    });
    render(<EmailLoggingPanel />);
    const box = await screen.findByLabelText("Add a sender");
    fireEvent.change(box, { target: { value: "  Pat@Partner.Example " } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(await screen.findByText("pat@partner.example")).toBeTruthy();
    fireEvent.change(box, { target: { value: "ME@home.test" } });
    fireEvent.click(screen.getByText("Add"));
    fireEvent.change(box, { target: { value: "not an address" } });
    fireEvent.click(screen.getByText("Add"));
    expect(shell.calls.filter((c) => c.cmd === "mail_senders_set").map((c) => c.args)).toEqual([{ senders: ["me@home.test", "pat@partner.example"] }]);

    fireEvent.click(screen.getByText("Get a new address…"));
    fireEvent.click(screen.getByText("Replace the address"));
    await waitFor(() => expect((screen.getByLabelText("Your logging address") as HTMLInputElement).value).toBe("in-2@in.test"));
  });
});
