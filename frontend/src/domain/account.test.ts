import { describe, expect, it } from "vitest";
import { canDelete, consentGranted, errorNotice, newPasswordProblem, noticeDate, noticesOf, opensSettings, validNewEmail } from "./account";

describe("account screen rules", () => {
  it.each([
    ["n@x.io", true],
    ["  n@x.io  ", true],
    ["first.last@sub.example.com", true],
    ["n@x.i", false],
    ["n@x", false],
    ["@x.io", false],
    ["n@.io", false],
    ["n@@x.io", false],
    ["n m@x.io", false],
    ["n@x.i o", false],
    ["", false],
  ])("new address %j is valid: %s", (address, valid) => {
    expect(validNewEmail(address)).toBe(valid);
  });

  it("checks a mismatch before the length", () => {
    expect(newPasswordProblem("short", "other")).toBe("The new passwords don't match.");
    expect(newPasswordProblem("short", "short")).toBe("The new password needs at least 8 characters.");
    expect(newPasswordProblem("12345678", "12345678")).toBeNull();
  });

  it.each([
    ["DELETE", "pw", false, true],
    ["delete", "pw", false, false],
    ["DELETE ", "pw", false, false],
    ["DELETE", "", false, false],
    ["DELETE", "pw", true, false],
  ])("typed %j with password %j, busy %s: offered %s", (typed, password, busy, offered) => {
    expect(canDelete(typed, password, busy)).toBe(offered);
  });

  it("drops a leading Error: and the space after it", () => {
    expect(errorNotice("Error:   Not signed in.")).toBe("Not signed in.");
    expect(errorNotice("Incorrect email or password.")).toBe("Incorrect email or password.");
  });

  it("reads notices and leaves out those without a text id", () => {
    const reply = { notices: [{ id: "n1", kind: "mail_bounce", body: "Bounced", createdAt: 1700000000000 }, { id: 2, body: "x" }, null] };
    const list = noticesOf(reply);
    expect(list).toEqual([{ id: "n1", kind: "mail_bounce", body: "Bounced", createdAt: 1700000000000 }]);
    const first = list[0]!;
    expect(opensSettings(first)).toBe(true);
    expect(opensSettings({ ...first, kind: "email_changed" })).toBe(false);
    expect(noticesOf({ other: 1 })).toEqual([]);
    expect(noticeDate(1700000000000)).toBe(noticeDate(1700000000));
    expect(noticeDate(1700000000000)).toMatch(/14|15/);
    expect(noticeDate("not a date")).toBe("");
  });

  it("treats a missing consent record as not granted", () => {
    const reply = { consents: { onboarding: { granted: true }, marketing: { granted: "yes" } } };
    expect(consentGranted(reply, "onboarding")).toBe(true);
    expect(consentGranted(reply, "marketing")).toBe(false);
    expect(consentGranted(reply, "other")).toBe(false);
    expect(consentGranted(null, "onboarding")).toBe(false);
  });
});
