import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_APP_SETTINGS } from "../ipc";
import { installFakeShell, recordingTransport, removeFakeShell } from "../test/fakeShell";
import { renderWithReporter } from "../test/render";
import { preloadScreen, Router } from "./Router";

const SESSION = { accountId: "acc1", email: "ada@example.com" };

function shellWith(session: unknown, label = "main", dark = false) {
  return installFakeShell(
    {
      sync_session: () => session,
      get_app_settings: () => ({ ...DEFAULT_APP_SETTINGS, darkMode: dark }),
      account_pref_get: () => "1",
      updater_status: () => null,
      core_version: () => "2.1.12 · linux-release-1113-1102",
      sync_sign_out: () => null,
    },
    label,
  );
}

// The home window's chunk is fetched once, as its page does, before a test below starts a fresh
// module graph: a copy fetched after that would hold a reporting context of its own.
beforeAll(() => preloadScreen(""));
beforeEach(() => {
  document.documentElement.className = "";
  localStorage.clear();
});
afterEach(removeFakeShell);

describe("router", () => {
  it("shows the loading page with the connect hint", () => {
    shellWith(null);
    renderWithReporter(<Router search="?view=billingload&note=Xero%20sign-in" />);
    expect(screen.getByText("Opening Xero sign-in…")).toBeInTheDocument();
    expect(screen.getByText("Sign in there to connect it to Tovelin. This takes a moment.")).toBeInTheDocument();
  });

  it("shows a labelled empty frame for a view it cannot show", () => {
    shellWith(null);
    // A torn-off toolbar without its window has nothing to draw.
    renderWithReporter(<Router search="?view=torn" />);
    expect(screen.getByRole("heading", { name: "Torn-off window toolbar" })).toBeInTheDocument();
    expect(screen.getByText(/belongs to Tabs/)).toBeInTheDocument();
  });

  it.each([
    ["team", "Nobody else is in Studio yet. Invite someone to work in it with you."],
    ["capacity", "Nobody is in this team yet."],
  ])("shows the workspace's %s on its internal page", async (view, text) => {
    installFakeShell({
      team_memberships: () => [],
      list_workspaces: () => [{ id: "w1", name: "Studio", archivedAt: null }],
      team_roster: () => ({ canManage: true, myRole: "owner", activeMembers: [], pending: [], inactive: [] }),
      member_roles_list: () => [],
      team_freebusy: () => ({ people: [] }),
    });
    renderWithReporter(<Router search={`?view=${view}&ws=w1`} />);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.queryByTestId("screen-placeholder")).toBeNull();
  });

  it("shows the workspace's invoices on its internal page", async () => {
    shellWith(null);
    renderWithReporter(<Router search="?view=invoices&ws=w1" />);
    expect(screen.queryByTestId("screen-placeholder")).toBeNull();
    expect(await screen.findByRole("button", { name: "New invoice" })).toBeInTheDocument();
  });

  it("shows the workspace's timesheet on its internal page", async () => {
    shellWith(null);
    renderWithReporter(<Router search="?view=timesheet&ws=w1" />);
    expect(screen.queryByTestId("screen-placeholder")).toBeNull();
    expect(await screen.findByRole("combobox", { name: "Workspace" })).toBeInTheDocument();
  });

  it("shows the workspace's rates on its internal page", async () => {
    shellWith(null);
    renderWithReporter(<Router search="?view=rates&ws=w1" />);
    expect(screen.queryByTestId("screen-placeholder")).toBeNull();
    expect(await screen.findByRole("heading", { name: "Billing rates" })).toBeInTheDocument();
  });

  it("shows the workspace's passwords on its internal page", async () => {
    installFakeShell({ vault_status: () => "unset", vault_sync_info: () => Promise.reject("not implemented: vault_sync_info") });
    renderWithReporter(<Router search="?view=passwords&ws=w1" />);
    expect(screen.queryByTestId("screen-placeholder")).toBeNull();
    expect(await screen.findByRole("heading", { name: "Set your master password" })).toBeInTheDocument();
    // In a tab the screen fills it: no Back.
    expect(screen.queryByRole("button", { name: "← Back" })).toBeNull();
  });

  it("draws a screen fetched before the first render at once, without suspending", async () => {
    installFakeShell({ vault_status: () => new Promise(() => undefined), vault_sync_info: () => new Promise(() => undefined) });
    // A screen that suspends first is revealed no sooner than 300 ms after its fallback; one
    // fetched ahead is in the very first commit. A fresh copy of the module: no screen of it was drawn yet.
    vi.resetModules();
    const fresh = await import("./Router");
    await fresh.preloadScreen("?view=passwords&ws=w1");
    renderWithReporter(<fresh.Router search="?view=passwords&ws=w1" />);
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    await expect(preloadScreen("?view=nothing")).resolves.toBeUndefined();
    await expect(preloadScreen("")).resolves.toBeUndefined();
  });

  it("follows the stored theme and then every theme-changed", async () => {
    const shell = shellWith(null, "main", true);
    renderWithReporter(<Router search="?view=torn" />);
    await waitFor(() => expect(document.documentElement).toHaveClass("dark"));
    expect(localStorage.getItem("tovelin.dark")).toBe("1");
    for (const [payload, dark] of [["true", false], [true, true], [1, false]] as const) {
      act(() => shell.fire("theme-changed", payload));
      expect(document.documentElement.classList.contains("dark")).toBe(dark);
    }
  });
});

describe("a screen's first reads", () => {
  // The page as it loads: one module graph, its screen's chunk and its reads fetched from it.
  async function freshPage() {
    vi.resetModules();
    const router = await import("./Router");
    const { ReporterProvider } = await import("../reporting/ReporterContext");
    const { Reporter } = await import("../reporting/reporter");
    const reporter = new Reporter(recordingTransport().transport);
    reporter.client.start({ release: "test", environment: "test", maxBreadcrumbs: 50 });
    const show = (search: string) =>
      render(
        <ReporterProvider reporter={reporter}>
          <router.Router search={search} />
        </ReporterProvider>,
      );
    return { preloadScreen: router.preloadScreen, show };
  }

  it.each([
    ["the files screen's", "?view=files&ws=w1", ["get_workspace", "cfm_holder", "list_workspaces"], "report.pdf", ["get_workspace", "cfm_list"]],
    ["the calendar week's", "?view=calendar&ws=w1", ["list_entries"], "Standup", ["list_entries"]],
    ["the calendar month's", "?view=calendar&ws=w1&mode=month", ["list_entries"], "Standup", ["list_entries"]],
  ])("asks %s first reads while the screen's chunk loads, and the screen takes them", async (_, search, ahead, text, once) => {
    const month = search.includes("mode=month");
    const at = Math.floor(Date.now() / 1000);
    const shell = installFakeShell({
      get_workspace: () => ({ id: "w1", name: "Acme" }),
      cfm_holder: () => "me",
      list_workspaces: () => [{ id: "w1", name: "Acme", archivedAt: null }],
      cfm_ensure_root: () => ({ folder: { id: "root", name: "Acme" } }),
      cfm_list: () => ({ folders: [], files: [{ id: "f1", name: "report.pdf", size: 10 }] }),
      cfm_usage: () => ({ bytesStored: 0, cap: 1 }),
      list_entries: () => [
        { id: "e1", title: "Standup", type: "event", startUnix: at, endUnix: at + 1800, dueUnix: null, plannedDate: null, allDay: false, occurrenceUnix: null, recurrenceRule: null, workspaceId: "w1", notes: null },
      ],
    });
    window.history.replaceState(null, "", `/${search}`);
    try {
      const page = await freshPage();
      await page.preloadScreen(search);
      // Asked before the screen's first render.
      expect(shell.commands()).toEqual(expect.arrayContaining(ahead));
      const asked = shell.calls.find((c) => c.cmd === "list_entries");
      if (asked) expect(asked.args.endUnix as number - (asked.args.startUnix as number)).toBeGreaterThan(month ? 27 * 86400 : 6 * 86400);
      page.show(search);
      expect(await screen.findByText(new RegExp(text))).toBeInTheDocument();
      await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
      for (const cmd of once) expect(shell.commands().filter((c) => c === cmd)).toHaveLength(1);
    } finally {
      window.history.replaceState(null, "", "/");
    }
  });

  it("renders the calendar once its first rows are here, or once a slow read has had FIRST_ANSWER_WAIT_MS", async () => {
    const at = Math.floor(Date.now() / 1000);
    const answers: Array<(rows: unknown[]) => void> = [];
    installFakeShell({ list_entries: () => new Promise((resolve) => answers.push(resolve)) });
    const page = await freshPage();
    const { FIRST_ANSWER_WAIT_MS } = await import("../views/calendar/firstRead");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    // The page's reads module is loaded already: its import settles without the clock moving.
    const asked = async (count: number) => {
      for (let i = 0; i < 50 && answers.length < count; i++) await vi.advanceTimersByTimeAsync(0);
      expect(answers).toHaveLength(count);
    };
    try {
      // The answer comes: the page renders then, with the rows, however short the wait was.
      let ready = false;
      const preloaded = page.preloadScreen("?view=calendar&ws=w1").then(() => void (ready = true));
      await asked(1);
      await vi.advanceTimersByTimeAsync(FIRST_ANSWER_WAIT_MS - 1);
      expect(ready).toBe(false);
      answers[0]!([
        { id: "e1", title: "Standup", type: "event", startUnix: at, endUnix: at + 1800, dueUnix: null, plannedDate: null, allDay: false, occurrenceUnix: null },
      ]);
      await preloaded;

      // No answer: the page renders after the wait, and the screen takes the answer when it comes.
      ready = false;
      const late = page.preloadScreen("?view=calendar&ws=w1").then(() => void (ready = true));
      await asked(2);
      await vi.advanceTimersByTimeAsync(FIRST_ANSWER_WAIT_MS - 1);
      expect(ready).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await late;
    } finally {
      vi.useRealTimers();
    }
  });

});

describe("main window", () => {
  it("goes from the splash to sign-in when nobody is signed in, and back after a forced sign-out", async () => {
    const shell = shellWith(SESSION);
    renderWithReporter(<Router search="" />);
    expect(screen.getByTestId("splash")).toBeInTheDocument();
    await screen.findByRole("heading", { name: "Home" });
    act(() => shell.fire("force-signed-out", null));
    expect(screen.getByRole("heading", { name: "Sign in" })).toBeInTheDocument();
  });

  it("goes sign-in, onboarding, Home, and back to sign-in on sign-out and on a forced sign-out", async () => {
    const shell = installFakeShell({
      sync_session: () => null,
      get_app_settings: () => DEFAULT_APP_SETTINGS,
      // Billing currency already seeded; no migration choice stored yet.
      account_pref_get: ({ key }) => (key === "currency_seeded" ? "1" : null),
      updater_status: () => null,
      core_version: () => "",
      sync_sign_in: () => SESSION,
      sync_sign_out: () => null,
      // No "migration_self_status" handler: the command fails, which counts as nothing to migrate.
    });
    const signIn = async () => {
      await userEvent.type(await screen.findByLabelText("Email"), "ada@example.com");
      await userEvent.type(screen.getByLabelText("Password"), "pw");
      await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
      await screen.findByRole("heading", { name: "Home" });
    };
    renderWithReporter(<Router search="" />);
    await signIn();
    expect(shell.commands().filter((c) => c === "migration_self_status")).toHaveLength(1);

    await userEvent.click(screen.getByRole("button", { name: "ada@example.com" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    await screen.findByRole("heading", { name: "Sign in" });
    expect(shell.commands()).toContain("sync_sign_out");

    await signIn();
    expect(shell.commands().filter((c) => c === "migration_self_status")).toHaveLength(2);
    act(() => shell.fire("force-signed-out", null));
    expect(screen.getByRole("heading", { name: "Sign in" })).toBeInTheDocument();
  });

  it("stays on Home when signing out fails", async () => {
    const shell = installFakeShell({
      sync_session: () => SESSION,
      account_pref_get: () => "1",
      updater_status: () => null,
      core_version: () => "",
      sync_sign_out: () => {
        throw "poisoned lock: another task failed inside";
      },
    });
    renderWithReporter(<Router search="" />);
    await userEvent.click(await screen.findByRole("button", { name: "ada@example.com" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    await waitFor(() => expect(shell.commands()).toContain("sync_sign_out"));
    await act(async () => {}); // let the refusal settle
    expect(screen.getByRole("heading", { name: "Home" })).toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "Sign in" })).toBeNull();
  });

  it("treats a failed session check as signed out", async () => {
    installFakeShell({
      sync_session: () => {
        throw "db closed";
      },
      account_pref_get: () => "1",
    });
    renderWithReporter(<Router search="" />);
    await screen.findByRole("heading", { name: "Sign in" });
  });

  it.each([
    ["the home window", "", "main", 1],
    ["a calendar view without its workspace", "?view=calendar", "ws_a_b", 0],
  ])("forwards telemetry only from %s", async (_name, search, label, reports) => {
    const shell = shellWith(null, label);
    const { sent } = renderWithReporter(<Router search={search} />);
    await screen.findByRole("heading", { name: "Sign in" });
    act(() => {
      shell.fire("watchdog-telemetry", { kind: "freeze", seconds: 6, messages: "m", stack: "" });
      shell.fire("sync-outage-telemetry", null);
      shell.fire("renderer-burst-telemetry", { count: 3 });
    });
    expect(sent).toHaveLength(reports);
  });
});
