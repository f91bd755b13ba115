import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { renderWithReporter } from "../../test/render";
import { Reporter } from "../../reporting/reporter";
import { ReporterProvider } from "../../reporting/ReporterContext";
import { FeedbackDialog } from "./FeedbackDialog";
import { ReportDialog } from "./ReportDialog";

afterEach(removeFakeShell);

describe("report dialog", () => {
  it("sends the description with both logs and the address, then shows the reference", async () => {
    const shell = installFakeShell({
      sync_session: () => ({ accountId: "acc1", email: "ada@example.com" }),
      debug_dump: () => "current log",
      debug_dump_previous: () => "previous log",
    });
    const { sent } = renderWithReporter(<ReportDialog onClose={() => undefined} />);
    expect(screen.getByText(/Your app version and account are attached automatically - nothing else is collected\./)).toBeInTheDocument();
    await screen.findByText("ada@example.com");
    const send = screen.getByRole("button", { name: "Send report" });
    expect(send).toBeDisabled();
    await userEvent.type(screen.getByLabelText("What happened"), "   ");
    expect(send).toBeDisabled();
    await userEvent.type(screen.getByLabelText("What happened"), "It froze");
    await userEvent.click(send);
    await screen.findByText("Thank you - your report is with us.");
    expect(shell.commands()).toEqual(expect.arrayContaining(["debug_dump", "debug_dump_previous"]));
    const event = sent[0]!;
    expect(event.user).toEqual({ email: "ada@example.com" });
    expect(event.attachments.map((a) => a.filename)).toEqual(["tovelin-debug.log", "tovelin-debug.previous.log"]);
    expect(screen.getByText(event.eventId.slice(0, 8))).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Done" })).toBeInTheDocument();
  });

  it("stays anonymous, leaves out the log, and survives a failed log fetch", async () => {
    const shell = installFakeShell({
      sync_session: () => ({ accountId: "acc1", email: "ada@example.com" }),
      debug_dump: () => {
        throw "ring poisoned";
      },
      debug_dump_previous: () => null,
    });
    const { sent } = renderWithReporter(<ReportDialog onClose={() => undefined} />);
    await screen.findByText("ada@example.com");
    await userEvent.click(screen.getByRole("checkbox", { name: /Stay anonymous\?/ }));
    expect(screen.queryByText("ada@example.com")).not.toBeInTheDocument();
    await userEvent.type(screen.getByLabelText("What happened"), "x");
    await userEvent.click(screen.getByRole("button", { name: "Send report" }));
    await screen.findByText("Thank you - your report is with us.");
    expect(sent[0]!.user).toBeNull();
    expect(sent[0]!.tags.account).toBe("anonymous");
    expect(sent[0]!.attachments).toEqual([]);
    expect(shell.commands()).toContain("debug_dump");

    await userEvent.click(screen.getByRole("button", { name: "Done" }));
  });

  it("says so instead of thanking when reports go nowhere", async () => {
    installFakeShell({ sync_session: () => null, debug_dump: () => "log", debug_dump_previous: () => null });
    const sent: unknown[] = [];
    const reporter = new Reporter({ delivers: false, send: (e) => void sent.push(e) });
    render(
      <ReporterProvider reporter={reporter}>
        <ReportDialog onClose={() => undefined} />
      </ReporterProvider>,
    );
    await userEvent.type(screen.getByLabelText("What happened"), "x");
    await userEvent.click(screen.getByRole("button", { name: "Send report" }));
    await screen.findByText("Problem reports are not set up in this build, so this report was not sent.");
    expect(screen.queryByText("Thank you - your report is with us.")).not.toBeInTheDocument();
    expect(sent).toEqual([]);
  });

  it.each(["Cancel", "Close", "backdrop"])("closes with %s", async (how) => {
    installFakeShell({ sync_session: () => null });
    const onClose = vi.fn();
    renderWithReporter(<ReportDialog onClose={onClose} />);
    if (how === "backdrop") await userEvent.click(screen.getByTestId("modal-backdrop"));
    else await userEvent.click(screen.getByRole("button", { name: how }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("feedback dialog", () => {
  it.each([
    ["Feature request", "Your idea", "feature", "user-feature"],
    ["General feedback", "Your feedback", "feedback", "user-feedback"],
  ])("%s sends an anonymous report and the feedback", async (choice, boxLabel, kind, reportKind) => {
    const shell = installFakeShell({ send_feedback: () => { throw "offline"; } });
    const { sent } = renderWithReporter(<FeedbackDialog onClose={() => undefined} />);
    await userEvent.click(screen.getByRole("radio", { name: choice }));
    await userEvent.type(screen.getByLabelText(boxLabel), "  Dark calendar  ");
    await userEvent.click(screen.getByRole("button", { name: "Send feedback" }));
    await screen.findByText("Thank you! We're on it.");
    const ref = sent[0]!.eventId.slice(0, 8);
    expect(sent[0]!.tags).toMatchObject({ kind: reportKind, account: "anonymous" });
    await waitFor(() =>
      expect(shell.calls).toEqual([
        { cmd: "send_feedback", args: { kind, message: "Dark calendar", build: "linux-release-1113-1102", reference: ref } },
      ]),
    );
  });
});
