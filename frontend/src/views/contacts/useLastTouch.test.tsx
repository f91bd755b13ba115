import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Contact } from "../../ipc/contacts";
import { installFakeShell, removeFakeShell } from "../../test/fakeShell";
import { useLastTouch } from "./useLastTouch";

afterEach(() => {
  cleanup();
  removeFakeShell();
});

describe("last meetings of a list read page by page", () => {
  it("looks at the contacts of the page that arrived alone, and at the whole list when it changed otherwise", async () => {
    // The contacts whose address was read.
    let looks = new Set<string>();
    const person = (i: number, email: string | null = `p${i}@x.com`) => {
      const c = { id: `c${i}`, workspaceId: "w1", name: `P ${i}`, tags: null, archivedAt: null } as unknown as Contact;
      return Object.defineProperty(c, "email", {
        get: () => {
          looks.add(c.id);
          return email;
        },
      });
    };
    const shell = installFakeShell({ contacts_last_touch: (args) => Object.fromEntries((args.contactIds as string[]).map((id) => [id, 7])) });
    const all = Array.from({ length: 500 }, (_, i) => person(i, i % 5 === 4 ? null : `p${i}@x.com`));
    const asked = () => shell.calls.flatMap((c) => (c.cmd === "contacts_last_touch" ? (c.args.contactIds as string[]) : []));
    const { rerender, result } = renderHook(({ list }) => useLastTouch("w1", list), { initialProps: { list: all.slice(0, 300) } });
    await waitFor(() => expect(asked()).toHaveLength(240));
    looks = new Set();
    rerender({ list: all.slice(0, 500) });
    await waitFor(() => expect(asked()).toHaveLength(400));
    expect(looks.size).toBe(200);
    await waitFor(() => expect(result.current.c450).toBe(7));
    // A contact read again with an address it had not: the list is looked at whole, that contact asked for.
    looks = new Set();
    const edited = all.map((c, i) => (i === 4 ? person(4) : c));
    rerender({ list: edited });
    await waitFor(() => expect(asked()).toHaveLength(401));
    expect(looks.size).toBe(500);
    expect(asked().at(-1)).toBe("c4");
  });
});
