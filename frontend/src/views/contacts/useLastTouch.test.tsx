import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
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

  it("keeps what it holds when an answer finds no meeting it does not hold", async () => {
    const person = (i: number) => ({ id: `c${i}`, workspaceId: "w1", name: `P ${i}`, email: `p${i}@x.com`, tags: null, archivedAt: null }) as unknown as Contact;
    // c1 was met; the contacts after the first two were not.
    const shell = installFakeShell({ contacts_last_touch: (args) => ((args.contactIds as string[]).includes("c1") ? { c1: 5 } : {}) });
    const all = Array.from({ length: 4 }, (_, i) => person(i));
    const answered = () => shell.calls.length;
    const { rerender, result } = renderHook(({ list }) => useLastTouch("w1", list), { initialProps: { list: all.slice(0, 2) } });
    await waitFor(() => expect(result.current).toEqual({ c1: 5 }));
    const held = result.current;
    rerender({ list: all });
    await waitFor(() => expect(answered()).toBe(2));
    // The empty answer reaches the hook within a task of being given.
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
    expect(result.current).toBe(held);
  });
});
