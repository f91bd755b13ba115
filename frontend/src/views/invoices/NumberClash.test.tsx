import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { detailRecord } from "../../test/invoiceFixtures";
import type { InvoiceDetail } from "../../ipc/invoices";
import { FinalisedInvoice } from "./FinalisedInvoice";
import type { InvoicesContext } from "./useInvoicesContext";

const CTX: InvoicesContext = {
  workspaceName: "Acme",
  colour: null,
  currency: "GBP",
  retainerMinor: 0,
  rule: { kind: "calendar-month" } as unknown as InvoicesContext["rule"],
  memberMode: false,
  isAdmin: true,
  accountId: "acct",
  ownerName: null,
  termsText: "",
  termsLoaded: true,
};

const clashing = (over: Record<string, unknown> = {}) =>
  detailRecord({
    id: "inv-a",
    number: "INV-0002",
    status: "finalised",
    issueDate: 1_772_323_200,
    numberState: "provisional",
    numberClash: { invoiceId: "inv-b", workspace: "Beta Ltd" },
    ...over,
  }) as unknown as InvoiceDetail;

// The page as the invoices screen holds it: what a command answers replaces the invoice shown.
function Page({ first }: { first: InvoiceDetail }) {
  const [invoice, setInvoice] = useState(first);
  return (
    <FinalisedInvoice invoice={invoice} ctx={CTX} workspaceId="acme" onBack={() => undefined} onChanged={setInvoice} onUnlinked={setInvoice} />
  );
}

afterEach(() => {
  cleanup();
  removeFakeShell();
});

describe("an invoice whose number another invoice also carries", () => {
  it("says which invoice it clashes with, refuses filing and printing, and renumbering ends it", async () => {
    const shell = installFakeShell({
      renumber_invoice: ({ id }) => clashing({ id, number: "INV-0003", numberState: "held", numberClash: null }),
      cfm_ensure_root: () => ({ id: "root" }),
    });
    render(<Page first={clashing()} />);
    const notice = screen.getByRole("alert", { name: "Invoice number clash" });
    const refusal = "INV-0002 is also the number of an invoice for Beta Ltd: renumber this invoice before it is sent or filed anywhere.";
    expect(notice).toHaveTextContent(refusal);

    // Each click says what it did not do, not the notice over again.
    await userEvent.click(screen.getByRole("button", { name: "Save PDF to files" }));
    expect(screen.getByRole("status")).toHaveTextContent("Not filed: renumber this invoice first. INV-0002 is also the number of an invoice for Beta Ltd.");
    await userEvent.click(screen.getByRole("button", { name: "Print / PDF" }));
    expect(screen.getByRole("status")).toHaveTextContent("Not printed: renumber this invoice first. INV-0002 is also the number of an invoice for Beta Ltd.");
    expect(shell.commands()).not.toContain("cfm_ensure_root");

    await userEvent.click(screen.getByRole("button", { name: "Renumber" }));
    await waitFor(() => expect(screen.queryByRole("alert", { name: "Invoice number clash" })).toBeNull());
    expect(shell.calls.filter((c) => c.cmd === "renumber_invoice").map((c) => c.args)).toEqual([{ id: "inv-a" }]);
    expect(screen.getByLabelText("Invoice")).toHaveTextContent("INV-0003");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    {
      name: "an invoice of another workspace not here yet, not sent",
      over: { numberClash: { invoiceId: "inv-b", workspace: null } },
      text: "INV-0002 is also the number of another invoice of your account: renumber this invoice before it is sent or filed anywhere.",
      renumber: true,
    },
    {
      name: "a sent invoice keeps its number",
      over: { provider: "xero", numberState: null },
      text: "INV-0002 is also the number of an invoice for Beta Ltd. This one was sent already: renumber the other one.",
      renumber: false,
    },
  ])("$name", ({ over, text, renumber }) => {
    installFakeShell({ broker_connections_list: () => ({ connections: [] }) });
    render(<Page first={clashing(over)} />);
    expect(screen.getByRole("alert", { name: "Invoice number clash" })).toHaveTextContent(text);
    expect(screen.queryByRole("button", { name: "Renumber" }) !== null).toBe(renumber);
  });

  it("a renumbering the account refuses is said, and the notice stays", async () => {
    installFakeShell({ renumber_invoice: () => Promise.reject("This invoice was sent already with INV-0002: renumber an invoice for Beta Ltd instead.") });
    render(<Page first={clashing()} />);
    await userEvent.click(screen.getByRole("button", { name: "Renumber" }));
    const notice = await screen.findByRole("alert", { name: "Invoice number clash" });
    await waitFor(() => expect(notice).toHaveTextContent("This invoice was sent already with INV-0002"));
  });

  it("a number given offline says it is confirmed at the next sync", () => {
    installFakeShell({});
    render(<Page first={clashing({ numberClash: null })} />);
    expect(screen.getByRole("status", { name: "Provisional number" })).toHaveTextContent(
      "INV-0002 was numbered on this computer while your account could not be reached; it is confirmed at the next sync.",
    );
    expect(screen.queryByRole("alert", { name: "Invoice number clash" })).toBeNull();
  });
});
