import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { ImportDialog } from "./ImportDialog";
import { ConnectDialog, MergeDialog } from "./VaultJoinDialogs";

afterEach(() => {
  vi.restoreAllMocks();
  removeFakeShell();
});

const WORKSPACES = [
  { id: "w-clients", name: "Clients", parentId: null, archivedAt: null },
  { id: "w-home", name: "Home Office", parentId: null, archivedAt: null },
  { id: "w-gone", name: "Archive", parentId: null, archivedAt: 1700000000000 },
];

function installImport(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    list_workspaces: () => WORKSPACES,
    import_credentials: ({ items }) => ({ imported: (items as unknown[]).length, skipped: 0 }),
    ...extra,
  });
}

const csvFile = (text: string) => new File([text], "export.csv", { type: "text/csv" });

async function chooseFile(user: ReturnType<typeof userEvent.setup>, text: string) {
  await user.upload(screen.getByLabelText("Choose a CSV file…"), csvFile(text));
}

const importArgs = (shell: ReturnType<typeof installImport>) => shell.calls.find((c) => c.cmd === "import_credentials")?.args;

describe("import dialog, from a file", () => {
  it.each([
    ["an empty file", ""],
    ["a header only", "url,username,password\r\n"],
    ["blank rows only", "url,username,password\n , , \n\n"],
  ])("refuses %s with no data rows and sends nothing", async (_case, text) => {
    const user = userEvent.setup();
    const shell = installImport();
    render(<ImportDialog workspaceId="w1" startWithV1={false} onClose={() => undefined} />);
    await chooseFile(user, text);
    expect(await screen.findByRole("alert")).toHaveTextContent("That file has no data rows.");
    expect(screen.getByRole("button", { name: "Import 0" })).toBeDisabled();
    expect(shell.commands()).not.toContain("import_credentials");
  });

  it("guesses the columns, files folders into workspaces and reports the skipped rows", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    const shell = installImport({ import_credentials: ({ items }) => ({ imported: (items as unknown[]).length - 1, skipped: 1 }) });
    render(<ImportDialog workspaceId="w1" startWithV1={false} onClose={onClose} />);
    const file = [
      "\uFEFFfolder,name,login_uri,login_username,login_password,notes",
      'clients\\Acme,Acme,acme.example,ann,"p,w""1",',
      'clients\\Acme,Acme 2,https://acme.example/login,bob,pw2,"line 1\r\nline 2"',
      "Personal stuff,Bank,bank.example,carl,pw3,",
      "<b>Odd</b>,Nothing,,dan,pw4,",
      ",Mail,mail.example,eve,   ,",
      ",Plain,plain.example,fay,pw6,",
    ].join("\r\n");
    await chooseFile(user, file);
    const columns = await screen.findByRole("group", { name: "Columns" });
    const chosen = (label: string) => {
      const select = within(columns).getByLabelText(label) as HTMLSelectElement;
      return select.options[select.selectedIndex]?.textContent;
    };
    expect([chosen("Name"), chosen("Website"), chosen("Username"), chosen("Password"), chosen("Notes"), chosen("Folder")]).toEqual([
      "name",
      "login_uri",
      "login_username",
      "login_password",
      "notes",
      "folder",
    ]);
    // Most frequent folder first; "clients\Acme" is cut at the backslash and matches "Clients" in any case.
    const folders = screen.getByRole("list", { name: "Folders" });
    expect(within(folders).getAllByRole("listitem").map((li) => li.textContent?.replace(/Use "Save them to".*$/, ""))).toEqual([
      "clients\\Acme (2)",
      "Personal stuff (1)",
      "<b>Odd</b> (1)",
    ]);
    await waitFor(() => expect(within(folders).getByLabelText("Folder clients\\Acme")).toHaveValue("ws:w-clients"));
    expect(within(folders).getByLabelText("Folder Personal stuff")).toHaveValue("");
    expect(within(folders).getByLabelText("Folder <b>Odd</b>")).toHaveValue("");
    // Archived workspaces are not offered.
    expect(within(within(folders).getByLabelText("Folder Personal stuff")).queryByRole("option", { name: "Archive" })).toBeNull();
    await user.selectOptions(within(folders).getByLabelText("Folder Personal stuff"), "All except teams");
    expect(screen.getByTestId("ready-line")).toHaveTextContent(
      "4 rows ready - 3 filed by folder - 2 skipped (no website or password). Anything already in your vault is skipped automatically.",
    );
    await user.click(screen.getByRole("radio", { name: /This workspace \+ subs/ }));
    await user.click(screen.getByRole("button", { name: "Import 4" }));

    expect(await screen.findByText("Import finished")).toBeInTheDocument();
    // The back end imported 3 and skipped 1; the file's own 2 dropped rows are added.
    expect(screen.getByRole("status")).toHaveTextContent("3 passwords imported - 3 skipped (already saved, or rows missing a website or password).");
    expect(importArgs(shell)).toEqual({
      scope: "tree",
      workspaceId: "w1",
      items: [
        { origin: "https://acme.example", name: "Acme", username: "ann", password: 'p,w"1', notes: "", scope: "workspace", workspaceId: "w-clients" },
        { origin: "https://acme.example", name: "Acme 2", username: "bob", password: "pw2", notes: "line 1\r\nline 2", scope: "workspace", workspaceId: "w-clients" },
        { origin: "https://bank.example", name: "Bank", username: "carl", password: "pw3", notes: "", scope: "personal_xteam" },
        { origin: "https://plain.example", name: "Plain", username: "fay", password: "pw6", notes: "" },
      ],
    });
    await user.click(screen.getByRole("button", { name: "Done" }));
    expect(onClose).toHaveBeenCalledWith(true);
  });

  it("sends no folder destinations when filing is turned off", async () => {
    const user = userEvent.setup();
    const shell = installImport();
    render(<ImportDialog workspaceId="" startWithV1={false} onClose={() => undefined} />);
    await chooseFile(user, "url,username,password,group\nclients.example,a,pw,Clients\n");
    await user.click(await screen.findByRole("checkbox", { name: "File each folder into a Workspace" }));
    expect(screen.queryByRole("list", { name: "Folders" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Import 1" }));
    await screen.findByText("Import finished");
    expect(importArgs(shell)).toEqual({ scope: "personal", workspaceId: null, items: [{ origin: "https://clients.example", username: "a", password: "pw", notes: "" }] });
  });

  it("needs Website and Password chosen by hand when the header names neither", async () => {
    const user = userEvent.setup();
    installImport();
    render(<ImportDialog workspaceId="" startWithV1={false} onClose={() => undefined} />);
    await chooseFile(user, "Site,,Secret\nexample.com,ann,pw\n");
    const columns = await screen.findByRole("group", { name: "Columns" });
    expect(within(columns).getByLabelText("Website")).toHaveDisplayValue("Choose column…");
    expect(within(columns).getByLabelText("Password")).toHaveDisplayValue("Choose column…");
    expect(within(columns).getByLabelText("Notes")).toHaveDisplayValue("(none)");
    expect(within(within(columns).getByLabelText("Username")).getByRole("option", { name: "Column 2" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Import 0" })).toBeDisabled();
    await user.selectOptions(within(columns).getByLabelText("Website"), "Site");
    expect(screen.getByRole("button", { name: "Import 0" })).toBeDisabled();
    await user.selectOptions(within(columns).getByLabelText("Password"), "Secret");
    expect(screen.getByRole("button", { name: "Import 1" })).toBeEnabled();
  });

  it("offers only the personal scopes everywhere and shows a refused import in the dialog", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    installImport({
      import_credentials: ({ items }) => {
        if ((items as unknown[]).length > 5000) throw "That file has more than 5,000 rows - split it up first.";
        return { imported: 0, skipped: 0 };
      },
    });
    render(<ImportDialog workspaceId="" startWithV1={false} onClose={onClose} />);
    const rows = Array.from({ length: 5001 }, (_, i) => `site${i}.example,user${i},pw${i}`);
    await chooseFile(user, ["url,username,password", ...rows].join("\n"));
    const saveTo = await screen.findByRole("group", { name: "Save them to" });
    expect(within(saveTo).getAllByRole("radio").map((r) => r.closest("label")?.textContent)).toEqual([
      "All except teamsEverywhere but team workspaces, just for you",
      "All workspacesAvailable everywhere, just for you",
    ]);
    expect(within(saveTo).getByRole("radio", { name: /All workspaces/ })).toBeChecked();
    await user.click(screen.getByRole("button", { name: "Import 5001" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("That file has more than 5,000 rows - split it up first.");
    expect(screen.queryByText("Import finished")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe("import dialog, Tovelin 1", () => {
  it("brings the passwords across, clears the reminder and says where they went", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    const shell = installFakeShell({
      import_v1_passwords: () => ({ imported: 5, duplicates: 1, rehomed: 2, rehomedToPersonal: false, unmatched: 0, needsMigration: false }),
      account_pref_set: () => Promise.reject("database is locked"),
    });
    render(<ImportDialog workspaceId="" startWithV1={true} onClose={onClose} />);
    expect(screen.getByRole("heading", { name: "Import from Tovelin Version 1" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Import" }));
    // A failure to clear the reminder is not shown.
    expect(await screen.findByRole("status")).toHaveTextContent(
      "5 passwords brought across - 1 already saved - 2 went to your Default Workspace (their Tovelin 1 Workspace isn't here). Switch the manager to Everywhere to see them all, workspace by workspace.",
    );
    expect(shell.calls.find((c) => c.cmd === "account_pref_set")?.args).toEqual({ key: "v1_pw_pending", value: "0" });
    await user.click(screen.getByRole("button", { name: "Done" }));
    expect(onClose).toHaveBeenCalledWith(true);
  });

  it("shows the back end's refusal, keeps the reminder and can switch to a file", async () => {
    const user = userEvent.setup();
    const shell = installFakeShell({ import_v1_passwords: () => Promise.reject("Tovelin 1 import isn't switched on for this server yet."), list_workspaces: () => [] });
    render(<ImportDialog workspaceId="" startWithV1={true} onClose={() => undefined} />);
    await user.click(screen.getByRole("button", { name: "Import" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Tovelin 1 import isn't switched on for this server yet.");
    expect(shell.commands()).not.toContain("account_pref_set");
    await user.click(screen.getByRole("button", { name: "Import from a CSV file instead" }));
    expect(screen.getByRole("heading", { name: "Import passwords from a file" })).toBeInTheDocument();
  });
});

describe("connect and merge dialogs", () => {
  it("connect needs both passwords while merging, sends null without, and shows errors", async () => {
    const user = userEvent.setup();
    const onConnected = vi.fn();
    let refuse = true;
    const shell = installFakeShell({
      vault_adopt_cloud: () => {
        if (refuse) throw "wrong password";
        return null;
      },
    });
    render(<ConnectDialog onClose={() => undefined} onConnected={onConnected} />);
    const connect = screen.getByRole("button", { name: "Connect" });
    await user.type(screen.getByLabelText("Account master password"), "account pw");
    expect(connect).toBeDisabled();
    await user.type(screen.getByLabelText("This device's master password"), "device pw");
    expect(connect).toBeEnabled();
    await user.click(connect);
    expect(await screen.findByRole("alert")).toHaveTextContent("wrong password");
    expect(screen.getByLabelText("Account master password")).toHaveValue("account pw");

    await user.click(screen.getByRole("checkbox", { name: "Also merge the passwords already saved on this device" }));
    expect(screen.getByText("This device's vault stays saved - you can merge it any time from the Passwords screen.")).toBeInTheDocument();
    refuse = false;
    await user.click(connect);
    await waitFor(() => expect(onConnected).toHaveBeenCalled());
    expect(shell.calls.filter((c) => c.cmd === "vault_adopt_cloud").map((c) => c.args)).toEqual([
      { accountPassword: "account pw", localPassword: "device pw" },
      { accountPassword: "account pw", localPassword: null },
    ]);
  });

  it("merge submits on Enter and shows its error", async () => {
    const user = userEvent.setup();
    const shell = installFakeShell({ vault_merge_bak: () => Promise.reject("wrong password") });
    render(<MergeDialog onClose={() => undefined} onMerged={() => undefined} />);
    expect(screen.getByRole("button", { name: "Merge" })).toBeDisabled();
    await user.type(screen.getByLabelText("Old master password"), "old pw{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent("wrong password");
    expect(shell.calls.find((c) => c.cmd === "vault_merge_bak")?.args).toEqual({ oldPassword: "old pw" });
  });
});
