import { describe, expect, it } from "vitest";
import { embedSnippet, forUpdate, fromApi, newWidget, publicLink, tagsOf, widgetProblem } from "./bookingWidget";

describe("booking widgets", () => {
  it("a new widget has the booking screen's defaults in the machine's zone", () => {
    const w = newWidget("Asia/Tokyo");
    expect(w).toMatchObject({ name: "", durationMinutes: 30, padBeforeMinutes: 0, padAfterMinutes: 0, minNoticeHours: 4, horizonDays: 42, status: "active", tz: "Asia/Tokyo" });
    expect(w.fields).toEqual({ lastName: true, role: false, company: true, phone: false, link: false, message: true });
    expect([w.crmContact, w.crmDeal, w.autoMeet, w.poweredBy, w.whiteLabel, w.capacityGate]).toEqual([true, true, true, true, true, true]);
    expect([w.assigneeAccountId, w.meetingUrl, w.domainLock]).toEqual([null, null, null]);
  });

  it("the public link and the embed snippet are built from the base, and the snippet's address cannot break out of its attribute", () => {
    expect(publicLink("https://book.example.com", "w-1")).toBe("https://book.example.com/w/w-1");
    expect(embedSnippet("https://book.example.com", "w-1")).toBe(
      '<iframe src="https://book.example.com/w/w-1" width="100%" height="720" style="border:0" title="Book a meeting"></iframe>',
    );
    expect(embedSnippet('https://x.test/"><script>', 'a"b')).toBe(
      '<iframe src="https://x.test/&quot;&gt;&lt;script&gt;/w/a%22b" width="100%" height="720" style="border:0" title="Book a meeting"></iframe>',
    );
  });

  it("an update leaves out the server's fields, and a record made elsewhere gets the defaults it lacks", () => {
    const answered = { ...newWidget("UTC"), id: "w1", accountId: "a", createdAt: 1, updatedAt: 2, crmEnabled: true, name: "Intro" };
    const sent = forUpdate(answered);
    for (const key of ["id", "accountId", "createdAt", "updatedAt", "crmEnabled"]) expect(sent).not.toHaveProperty(key);
    expect(sent).toEqual({ ...newWidget("UTC"), name: "Intro" });
    const sparse = fromApi({ id: "w2", name: "Old", fields: { phone: true } });
    expect(sparse.durationMinutes).toBe(30);
    expect(sparse.fields).toEqual({ lastName: true, role: false, company: true, phone: true, link: false, message: true });
  });

  it.each([
    ["", []],
    [" a, b ,a,, c ", ["a", "b", "c"]],
    ["Ünïcode, 見積", ["Ünïcode", "見積"]],
    [Array.from({ length: 25 }, (_, i) => `t${i}`).join(","), Array.from({ length: 20 }, (_, i) => `t${i}`)],
  ])("tags of %j", (text, tags) => expect(tagsOf(text)).toEqual(tags));

  it.each([
    [{ name: " " }, "Give the widget a name."],
    [{ durationMinutes: 4 }, "A meeting lasts from 5 to 720 minutes."],
    [{ durationMinutes: 30.5 }, "A meeting lasts from 5 to 720 minutes."],
    [{ padAfterMinutes: 241 }, "A buffer is from 0 to 240 minutes."],
    [{ minNoticeHours: Number.NaN }, "The notice is from 0 to 8760 hours."],
    [{ horizonDays: 0 }, "Bookings open from 1 to 730 days ahead."],
    [{ meetingUrl: "javascript:alert(1)" }, "A meeting link starts with https://."],
    [{ meetingUrl: "https://meet.example.com/x" }, null],
    [{}, null],
  ])("the problem of %j", (change, problem) => expect(widgetProblem({ ...newWidget("UTC"), name: "Intro", ...change })).toBe(problem));
});
