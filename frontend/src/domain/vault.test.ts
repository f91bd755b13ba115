import { describe, expect, it } from "vitest";
import {
  autolockLabel,
  autoLockedNote,
  changeMasterErrorText,
  changeProblem,
  counted,
  meterHint,
  normaliseSite,
  passwordChips,
  passwordScore,
  recoveryKeyFile,
  recoveryKeyGroups,
  recoveryKeyLength,
  recoveryProblem,
  regenerateErrorText,
  resetErrorText,
  setupProblem,
  syncLine,
  unlockErrorText,
} from "./vault";

describe("typed-password score", () => {
  it.each([
    ["", 0],
    ["abcdefghi", 0],
    ["abcdefghij", 1],
    ["ABCDEFGHIJ", 1],
    ["abcdefghiJ", 2],
    ["abcdefghi1", 2],
    ["abcdefghi!", 2],
    ["abc def gh", 2],
    ["Abcdefghi1", 3],
    ["Abcdefghi1!", 4],
    // Letters outside ASCII count as "other", never as upper or lower case.
    ["ÄÖÜäöüßéèà", 2],
    // Five emoji are five characters, not ten.
    ["😀😀😀😀😀", 0],
    ["😀😀😀😀😀😀😀😀😀😀", 2],
  ])("%j scores %i", (text, score) => {
    expect(passwordScore(text)).toBe(score);
  });

  it("hints and chips follow what is typed", () => {
    expect(meterHint("")).toBe("10 characters minimum. A short sentence beats a scrambled word.");
    expect(meterHint("short")).toBe("Too short - 10 characters minimum");
    expect(meterHint("a longer one")).toBe("12 characters");
    expect(passwordChips("Abcdefghij")).toEqual([
      { label: "10+ characters", met: true },
      { label: "Upper & lower", met: true },
      { label: "A number", met: false },
      { label: "A symbol", met: false },
    ]);
    expect(passwordChips("1!").map((c) => c.met)).toEqual([false, false, true, true]);
  });
});

describe("master password checks", () => {
  it.each([
    ["set-up, too short", setupProblem("short", "short"), "Use at least 10 characters."],
    ["set-up, mismatch", setupProblem("long enough one", "long enough two"), "Passwords don't match."],
    ["set-up, fine", setupProblem("long enough one", "long enough one"), null],
    ["recovery, too short", recoveryProblem("123456789", "123456789"), "New master password must be at least 10 characters."],
    ["recovery, mismatch", recoveryProblem("1234567890", "1234567891"), "The two new passwords don't match."],
    ["recovery, fine", recoveryProblem("1234567890", "1234567890"), null],
    ["change, too short", changeProblem("x", "x"), "The new password must be at least 10 characters."],
    ["change, mismatch", changeProblem("1234567890", "0987654321"), "The two new passwords don't match. Nothing was changed."],
    ["change, fine", changeProblem("1234567890", "1234567890"), null],
  ])("%s", (_name, got, want) => {
    expect(got).toBe(want);
  });
});

describe("error texts", () => {
  it.each([
    [unlockErrorText("wrong password"), "That master password didn't work."],
    [unlockErrorText("invalid recovery key"), "That recovery key didn't work."],
    [unlockErrorText("vault is not set up"), "vault is not set up"],
    [changeMasterErrorText("wrong password"), "That isn't your current master password. Nothing was changed."],
    [changeMasterErrorText("seal failed"), "The change didn't go through: seal failed. Nothing was changed."],
    [regenerateErrorText("wrong password"), "That isn't your master password. Your recovery key is unchanged."],
    [regenerateErrorText("vault is not set up"), "A new key wasn't made: vault is not set up. Your recovery key is unchanged."],
    [resetErrorText("database is locked"), "The vault wasn't reset: database is locked. Your passwords are as they were."],
  ])("%s", (got, want) => {
    expect(got).toBe(want);
  });
});

describe("recovery key", () => {
  const key = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789";

  it("is shown in its groups and counted without dashes", () => {
    expect(recoveryKeyGroups(key)).toEqual(["ABCD", "EFGH", "JKMN", "PQRS", "TVWX", "YZ01", "2345", "6789"]);
    // 8 groups of 4.
    expect(recoveryKeyLength(key)).toBe(32);
  });

  it("downloads as five lines, each ended by CR LF", () => {
    expect(recoveryKeyFile(key)).toBe(
      "Tovelin vault recovery key\r\n\r\n" + key + "\r\n\r\nAnyone with this key can reset your Master Password. Keep it in a safe place.\r\n",
    );
  });
});

describe("counts, auto-lock and sync texts", () => {
  it.each([
    [counted(0, "item"), "0 items"],
    [counted(1, "item"), "1 item"],
    [counted(2, "item"), "2 items"],
    [autoLockedNote(true, 1), "Auto-locked after 1 minute idle. "],
    [autoLockedNote(true, 15), "Auto-locked after 15 minutes idle. "],
    [autoLockedNote(false, 15), ""],
    [autoLockedNote(true, null), ""],
    [autolockLabel(1), "1 min"],
    [autolockLabel(30), "30 min"],
    [autolockLabel(60), "1 hr"],
    [autolockLabel(240), "4 hr"],
    [syncLine(null), "Vault sync - waiting for the first sync."],
    [
      syncLine(new Date(2026, 0, 5, 9, 7, 30).getTime()),
      "Vault sync on - last synced 09:07. Passwords travel only as sealed data we can't read.",
    ],
  ])("%j", (got, want) => {
    expect(got).toBe(want);
  });
});

describe("site of a new login", () => {
  it.each([
    ["example.com", "https://example.com"],
    ["  shop.co.uk  ", "https://shop.co.uk"],
    ["login.example.com/path?x=1", "https://login.example.com"],
    ["https://Login.Example.com/path?x", "https://login.example.com"],
    ["http://a.com:8080/x", "http://a.com:8080"],
    ["HTTPS://A.com", "https://a.com"],
    ["https://", "https://"],
  ])("%j saves as %j", (typed, saved) => {
    expect(normaliseSite(typed)).toBe(saved);
  });
});
