import { dispatchTrusted, loaded, manualTimers, runPageScript, topWindow, type Posted } from "./pageScript";

type Win = Window &
  typeof globalThis & {
    __tvfill?: (user: string, pass: string) => void;
    __tvfillFocused?: (user: string, pass: string) => void;
  };

const LOGIN =
  '<form id="f"><input id="user" type="email" name="email"><input id="pass" type="password" name="pw">' +
  '<button id="go">Sign in</button></form>';
const SECRET = 'pa"ss\\word';

const opened: Window[] = [];
afterEach(() => {
  for (const win of opened.splice(0)) win.close();
});

// A loaded page with the autofill script running and the clock in the test's hands; `settle` lets
// mutation records arrive and runs the scan they scheduled.
async function page(body: string) {
  const win = topWindow("https://example.com/login", `<!doctype html><html><head></head><body>${body}</body></html>`) as Win;
  opened.push(win);
  const clock = manualTimers(win);
  await loaded(win);
  const posted = runPageScript("autofill.js", win);
  const settle = async () => {
    await Promise.resolve();
    clock.advance(250);
  };
  await settle();
  const $ = (id: string) => win.document.getElementById(id) as HTMLInputElement;
  return { win, posted, settle, $ };
}

// The user's press on `target` (a click starts with one), as the engine delivers it.
function press(win: Win, target: Element) {
  dispatchTrusted(target, new win.MouseEvent("mousedown", { bubbles: true, composed: true }));
}

function type(win: Win, field: HTMLInputElement, value: string) {
  field.value = value;
  field.dispatchEvent(new win.Event("input", { bubbles: true }));
}

const SCAN = { t: "scan", pw: true, user: true, fillable: true, inputs: 2, shadow: 0, frames: 0 };
const FRAME_SCAN = { ...SCAN, frames: 1 };

describe("autofill scan", () => {
  it("reports a login form once, and again only when fields appear, fill or vanish", async () => {
    const { win, posted, settle, $ } = await page(LOGIN);
    expect(posted).toEqual([SCAN]);

    win.document.body.appendChild(win.document.createElement("p"));
    await settle();
    expect(posted).toHaveLength(1);

    type(win, $("user"), "a");
    await settle();
    type(win, $("user"), "alice");
    await settle();
    expect(posted).toEqual([SCAN, SCAN]); // the user field filled; the password is still empty

    type(win, $("pass"), "x");
    await settle();
    expect(posted[2]).toEqual({ ...SCAN, fillable: false });

    win.document.getElementById("f")?.remove();
    await settle();
    expect(posted[3]).toEqual({ t: "scan", pw: false, user: false, fillable: false, inputs: 0, shadow: 0, frames: 0 });
  });

  it("posts nothing for a page without login fields and ignores hidden ones", async () => {
    const { posted } = await page('<input type="search"><div style="display:none"><input type="password"></div><input type="hidden">');
    expect(posted).toEqual([]);
  });

  it("finds fields in open shadow roots and same-origin frames", async () => {
    const { win, posted, settle } = await page('<div id="host"></div><iframe></iframe>');
    const host = win.document.getElementById("host") as HTMLElement;
    host.attachShadow({ mode: "open" }).innerHTML = '<input type="text" autocomplete="username"><input type="password">';
    const frame = win.document.querySelector("iframe")?.contentDocument as Document;
    frame.body.innerHTML = '<input type="text"><input type="password">';
    await settle();
    expect(posted).toEqual([{ t: "scan", pw: true, user: true, fillable: true, inputs: 4, shadow: 1, frames: 1 }]);
  });

  it("parks once on a page that is too large", async () => {
    const { win, posted, settle } = await page(LOGIN + "<span></span>".repeat(8100));
    expect(posted).toEqual([{ t: "scan-parked", nodes: expect.any(Number) as number, shadow: 0, frames: 0 }]);
    expect(posted[0]?.nodes).toBeGreaterThan(8000);
    win.document.body.appendChild(win.document.createElement("p"));
    await settle();
    expect(posted).toHaveLength(1);
  });
});

describe("autofill fill", () => {
  it("fills both login fields through input and change events, then reports", async () => {
    const { win, posted, $ } = await page(LOGIN);
    const seen: string[] = [];
    for (const id of ["user", "pass"])
      for (const name of ["input", "change"]) $(id).addEventListener(name, (e) => seen.push(`${id}:${e.type}:${e.bubbles}`));
    win.__tvfill?.('al"ice', SECRET);
    expect($("user").value).toBe('al"ice');
    expect($("pass").value).toBe(SECRET);
    expect(seen).toEqual(["user:input:true", "user:change:true", "pass:input:true", "pass:change:true"]);
    expect(posted.at(-1)).toEqual({ t: "filled", ok: true, manual: false, hadPw: true, hadUser: true });
  });

  it("leaves a sign-up password alone and reports a page without a login", async () => {
    const { win, posted, $ } = await page('<input id="e" type="email"><input id="n" type="password" autocomplete="new-password">');
    win.__tvfill?.("alice", SECRET);
    expect($("n").value).toBe("");
    expect(posted.at(-1)).toEqual({ t: "filled", ok: false, manual: false, hadPw: false, hadUser: false });
  });

  // The test's document has no layout; each field gets the box an engine would draw for it.
  const NO_BOX: [string, string, [number, number]][] = [
    ["a decoy password of no size before the real one", '<input id="z" type="password">', [0, 0]],
    ["a decoy password with no height", '<input id="z" type="password">', [200, 0]],
    ["a decoy user field of no size before the password", '<input id="z" type="email">', [0, 0]],
  ];
  it.each(NO_BOX)("never fills a field without a box: %s", async (_name, decoy, decoySize) => {
    const { win, posted, $ } = await page(`<form><input id="user" type="email">${decoy}<input id="pass" type="password"></form>`);
    for (const id of ["user", "z", "pass"]) {
      const [width, height] = id === "z" ? decoySize : [200, 24];
      const field = $(id);
      field.getClientRects = () => [new win.DOMRect(0, 0, width, height)] as unknown as DOMRectList;
      field.getBoundingClientRect = () => new win.DOMRect(0, 0, width, height);
    }
    win.__tvfill?.("alice", SECRET);
    expect([$("user").value, $("z").value, $("pass").value]).toEqual(["alice", "", SECRET]);
    expect(posted.at(-1)).toEqual({ t: "filled", ok: true, manual: false, hadPw: true, hadUser: true });
  });

  it("fills the focused field and its counterpart, marked manual", async () => {
    const { win, posted, $ } = await page(LOGIN);
    $("user").focus();
    win.__tvfillFocused?.("alice", SECRET);
    expect([$("user").value, $("pass").value]).toEqual(["alice", SECRET]);
    expect(posted.at(-1)).toEqual({ t: "filled", ok: true, manual: true, hadPw: true, hadUser: true });

    $("user").value = "";
    $("pass").value = "";
    $("pass").focus();
    win.__tvfillFocused?.("bob", "other");
    expect([$("user").value, $("pass").value]).toEqual(["bob", "other"]);

    (win.document.activeElement as HTMLElement).blur();
    win.__tvfillFocused?.("carol", "third");
    expect(posted.at(-1)).toEqual({ t: "filled", ok: false, manual: true, hadPw: false, hadUser: false });
    expect($("user").value).toBe("bob");
  });
});

describe("autofill capture", () => {
  it("reports a typed password on submit once, with its user name", async () => {
    const { win, posted, $ } = await page(LOGIN);
    type(win, $("user"), "alice");
    type(win, $("pass"), SECRET);
    dispatchTrusted($("pass"), new win.KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    dispatchTrusted(win.document.getElementById("f") as Element, new win.Event("submit", { bubbles: true, cancelable: true }));
    dispatchTrusted($("go"), new win.MouseEvent("click", { bubbles: true }));
    expect(posted.filter((m) => m.t === "submit")).toEqual([{ t: "submit", username: "alice", password: SECRET }]);
  });

  it("offers nothing for the page's own submit, Enter, click and focus events", async () => {
    const { win, posted, $ } = await page(LOGIN + '<input id="n" type="password" autocomplete="new-password">');
    for (let i = 0; i < 50; i++) {
      type(win, $("user"), `user${i}`);
      type(win, $("pass"), `pass${i}`);
      $("pass").dispatchEvent(new win.KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      win.document.getElementById("f")?.dispatchEvent(new win.Event("submit", { bubbles: true, cancelable: true }));
      $("go").dispatchEvent(new win.MouseEvent("click", { bubbles: true }));
      $("n").dispatchEvent(new win.FocusEvent("focusin", { bubbles: true }));
      // A scripted click or requestSubmit() makes the engine fire a trusted submit event, but nobody pressed anything.
      dispatchTrusted(win.document.getElementById("f") as Element, new win.Event("submit", { bubbles: true, cancelable: true }));
    }
    expect(posted.filter((m) => m.t === "submit" || m.t === "pwgen")).toEqual([]);

    // One press of the user's offers the password once, however often the page submits after it.
    press(win, $("go"));
    for (let i = 0; i < 5; i++) {
      type(win, $("pass"), `after${i}`);
      dispatchTrusted(win.document.getElementById("f") as Element, new win.Event("submit", { bubbles: true, cancelable: true }));
    }
    expect(posted.filter((m) => m.t === "submit")).toEqual([{ t: "submit", username: "user49", password: "after0" }]);
  });

  it("takes the new password of a change form and sees clicks on sign-in buttons outside forms", async () => {
    const { win, posted, $ } = await page(
      '<input id="u" type="text" autocomplete="username"><input id="old" type="password" autocomplete="current-password">' +
        '<input id="new" type="password"><input id="again" type="password"><div id="b" role="button"><span>Log in</span></div>',
    );
    type(win, $("u"), "alice");
    type(win, $("old"), "old-one");
    type(win, $("new"), "new-one");
    type(win, $("again"), "new-one");
    const span = win.document.querySelector("#b span") as Element;
    press(win, span);
    dispatchTrusted(span, new win.MouseEvent("click", { bubbles: true, composed: true }));
    expect(posted.filter((m) => m.t === "submit")).toEqual([{ t: "submit", username: "alice", password: "new-one" }]);
  });

  it("finds a password behind a shadow root for a button outside it, and a user name an earlier step hid", async () => {
    const { win, posted, $ } = await page('<div id="host"></div><button id="go">Continue</button>');
    const shadow = ($("host") as HTMLElement).attachShadow({ mode: "open" });
    shadow.innerHTML = '<input id="u" type="email" style="display:none"><input id="p" type="password">';
    type(win, shadow.getElementById("u") as HTMLInputElement, "alice@example.com");
    type(win, shadow.getElementById("p") as HTMLInputElement, SECRET);
    press(win, $("go"));
    dispatchTrusted($("go"), new win.MouseEvent("click", { bubbles: true, composed: true }));
    expect(posted.filter((m) => m.t === "submit")).toEqual([{ t: "submit", username: "alice@example.com", password: SECRET }]);
  });

  it("does not offer a password it filled itself, unless the user changed it", async () => {
    const { win, posted, $ } = await page(LOGIN);
    win.__tvfill?.("alice", SECRET);
    const submit = () => {
      press(win, $("go"));
      dispatchTrusted(win.document.getElementById("f") as Element, new win.Event("submit", { bubbles: true, cancelable: true }));
    };
    submit();
    expect(posted.filter((m) => m.t === "submit")).toEqual([]);
    type(win, $("pass"), "changed");
    submit();
    expect(posted.filter((m) => m.t === "submit")).toEqual([{ t: "submit", username: "alice", password: "changed" }]);
  });

  it("offers a generated password when a new-password field gets focus", async () => {
    const { posted, $ } = await page(
      '<input id="cur" type="password" autocomplete="current-password"><input id="new" type="password" autocomplete="new-password">',
    );
    $("cur").focus();
    expect(posted.filter((m) => m.t === "pwgen")).toEqual([]);
    $("new").focus();
    expect(posted.filter((m) => m.t === "pwgen")).toEqual([{ t: "pwgen" }]);
  });

  it("leaves scanning to a reachable parent but reports a submit from a same-origin frame", async () => {
    const { win, posted, settle } = await page("<iframe></iframe>");
    const frame = win.document.querySelector("iframe")?.contentWindow as Win;
    frame.document.body.innerHTML = '<form><input id="u" type="text"><input id="p" type="password"></form>';
    const frameClock = manualTimers(frame);
    const framePosts = runPageScript("autofill.js", frame);
    type(frame, frame.document.getElementById("u") as HTMLInputElement, "alice");
    type(frame, frame.document.getElementById("p") as HTMLInputElement, SECRET);
    await Promise.resolve();
    frameClock.advance(1000);
    press(frame, frame.document.getElementById("p") as Element);
    dispatchTrusted(frame.document.querySelector("form") as Element, new frame.Event("submit", { bubbles: true, cancelable: true }));
    expect(framePosts).toEqual([{ t: "submit", username: "alice", password: SECRET }]);
    await settle();
    expect(posted).toEqual([{ ...FRAME_SCAN, fillable: false }]); // the parent's scan covers the frame
  });
});

describe("autofill messages", () => {
  it("never carry a password outside a submit", async () => {
    const { win, posted, settle, $ } = await page(LOGIN + '<input id="n" type="password" autocomplete="new-password">');
    win.__tvfill?.("alice", SECRET);
    await settle();
    $("user").focus();
    win.__tvfillFocused?.("alice", SECRET);
    $("n").focus();
    type(win, $("pass"), "typed-secret");
    await settle();
    press(win, $("go"));
    dispatchTrusted(win.document.getElementById("f") as Element, new win.Event("submit", { bubbles: true, cancelable: true }));
    const kinds = new Set(posted.map((m: Posted) => m.t));
    expect([...kinds].sort()).toEqual(["filled", "pwgen", "scan", "submit"]);
    for (const message of posted.filter((m) => m.t !== "submit")) {
      const text = JSON.stringify(message);
      expect(text).not.toContain("word");
      expect(text).not.toContain("typed-secret");
    }
  });
});
