import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { domainOfIcon, IconChoiceButtons } from "./IconChoice";
import { SubWorkspaceIconEditor } from "./SubWorkspaces";

const favicon = (domain: string) => `https://icons.example/s2/favicons?domain=${domain}&sz=64`;
const readIcon = vi.hoisted(() => vi.fn<(file: Blob) => Promise<string>>());
vi.mock("../../media/imageReader", () => ({ readIcon }));

afterEach(removeFakeShell);

const choose = (file: File) => fireEvent.change(screen.getByTestId("icon-file"), { target: { files: [file] } });

describe("the icon choice shared by the sticky and sub-workspace editors", () => {
  it.each([
    [null, ""],
    ["data:image/png;base64,AAAA", ""],
    [favicon("example.com"), "example.com"],
    ["not an address", ""],
  ])("reads the favicon site of %s as %j", (icon, domain) => {
    expect(domainOfIcon(icon)).toBe(domain);
  });

  it("hands on a readable upload, ignores an unreadable one and offers the reset only while something is chosen", async () => {
    const onPicture = vi.fn();
    const onReset = vi.fn();
    const { rerender } = render(<IconChoiceButtons chosen={false} resetLabel="Use initials" onPicture={onPicture} onReset={onReset} />);
    expect(screen.queryByRole("button", { name: "Use initials" })).toBeNull();

    readIcon.mockRejectedValueOnce("That image could not be read.");
    choose(new File(["x"], "broken.png", { type: "image/png" }));
    readIcon.mockResolvedValueOnce("data:image/png;base64,QUJD");
    choose(new File(["abc"], "logo.png", { type: "image/png" }));
    await waitFor(() => expect(onPicture).toHaveBeenCalledWith("data:image/png;base64,QUJD"));
    expect(onPicture).toHaveBeenCalledTimes(1);

    rerender(<IconChoiceButtons chosen resetLabel="Use initials" onPicture={onPicture} onReset={onReset} />);
    fireEvent.click(screen.getByRole("button", { name: "Use initials" }));
    expect(onReset).toHaveBeenCalledTimes(1);
  });

  it("saves the sub-workspace's uploaded picture, or nothing once the choice is dropped", async () => {
    const saved: unknown[] = [];
    installFakeShell({
      update_workspace_props: (args) => {
        saved.push(args);
        return null;
      },
    });
    const sub = { id: "s1", name: "Design", logo: favicon("acme.test"), companyUrl: "https://acme.test" };
    const onClose = vi.fn();
    render(<SubWorkspaceIconEditor sub={sub} onClose={onClose} />);
    expect(screen.getByDisplayValue("acme.test")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Use the company favicon" }));
    expect(screen.queryByDisplayValue("acme.test")).toBeNull();
    expect(screen.queryByRole("button", { name: "Use the company favicon" })).toBeNull();

    readIcon.mockResolvedValueOnce("data:image/png;base64,QUJD");
    choose(new File(["abc"], "logo.png", { type: "image/png" }));
    expect(await screen.findByRole("button", { name: "Use the company favicon" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(JSON.stringify(saved)).toContain("data:image/png;base64,QUJD");
  });
});
