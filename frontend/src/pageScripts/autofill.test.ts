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

// jsdom draws nothing, so the test draws the page the way an engine would, simply: every input,
// button and frame of a document (or of a shadow tree) one below the other (frames 300x150, the
// rest 200x24), unless the test places an element itself; an element the style hides has no box. A
// point belongs to the last element in document order whose box holds it, as later elements are
// painted over earlier ones.
type Box = [number, number, number, number];
const DRAWN = "input,button,iframe";
function drawLayout(win: Win, placed: Map<Element, Box>) {
  const defaultBox = (el: Element): Box | null => {
    if (!el.matches(DRAWN)) return null;
    // A shadow tree's elements are drawn in a column of their own to the right.
    const root = el.getRootNode() as Document | ShadowRoot;
    const left = root === el.ownerDocument ? 8 : 408;
    let top = 8;
    for (const other of Array.from(root.querySelectorAll(DRAWN))) {
      const height = other.localName === "iframe" ? 150 : 24;
      if (other === el) return [left, top, other.localName === "iframe" ? 300 : 200, height];
      top += height + 8;
    }
    return null;
  };
  const boxOf = (el: Element): Box | null => {
    if (!el.isConnected) return null;
    for (let n: Element | null = el; n; n = n.parentElement ?? ((n.parentNode as ShadowRoot | null)?.host ?? null)) {
      if (win.getComputedStyle(n).display === "none") return null;
    }
    return placed.get(el) ?? defaultBox(el);
  };
  const proto = win.Element.prototype;
  proto.getBoundingClientRect = function (this: Element) {
    const box = boxOf(this) ?? [0, 0, 0, 0];
    return new win.DOMRect(...box);
  };
  proto.getClientRects = function (this: Element) {
    const rects = boxOf(this) ? [this.getBoundingClientRect()] : [];
    return rects as unknown as DOMRectList;
  };
  const pick = (all: Iterable<Element>, x: number, y: number) => {
    let found: Element | null = null;
    for (const el of all) {
      if (!boxOf(el)) continue;
      const r = el.getBoundingClientRect();
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) found = el;
    }
    return found;
  };
  win.document.elementFromPoint = (x: number, y: number) => pick(win.document.querySelectorAll("*"), x, y);
  (win.ShadowRoot.prototype as unknown as { elementFromPoint: unknown }).elementFromPoint = function (this: ShadowRoot, x: number, y: number) {
    return pick(this.querySelectorAll("*"), x, y) ?? win.document.elementFromPoint(x, y);
  };
}

// A loaded page with the autofill script running and the clock in the test's hands; `settle` lets
// mutation records arrive and runs the scan they scheduled; `place` puts an element at a box of the
// test's choosing.
async function page(body: string) {
  const win = topWindow("https://example.com/login", `<!doctype html><html><head></head><body>${body}</body></html>`) as Win;
  opened.push(win);
  const clock = manualTimers(win);
  await loaded(win);
  const placed = new Map<Element, Box>();
  drawLayout(win, placed);
  const posted = runPageScript("autofill.js", win);
  const settle = async () => {
    await Promise.resolve();
    clock.advance(250);
  };
  await settle();
  const $ = (id: string) => win.document.getElementById(id) as HTMLInputElement;
  const place = (el: Element, box: Box) => placed.set(el, box);
  const draw = (frame: Window) => drawLayout(frame as Win, placed);
  return { win, posted, settle, $, place, draw };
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
    const { win, posted, settle, draw } = await page('<div id="host"></div><iframe></iframe>');
    draw(win.frames[0] as Window);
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

  const NO_BOX: [string, string, [number, number]][] = [
    ["a decoy password of no size before the real one", '<input id="z" type="password">', [0, 0]],
    ["a decoy password with no height", '<input id="z" type="password">', [200, 0]],
    ["a decoy user field of no size before the password", '<input id="z" type="email">', [0, 0]],
  ];
  it.each(NO_BOX)("never fills a field without a box: %s", async (_name, decoy, decoySize) => {
    const { win, posted, $, place } = await page(`<form><input id="user" type="email">${decoy}<input id="pass" type="password"></form>`);
    place($("z"), [8, 40, ...decoySize]);
    win.__tvfill?.("alice", SECRET);
    expect([$("user").value, $("z").value, $("pass").value]).toEqual(["alice", "", SECRET]);
    expect(posted.at(-1)).toEqual({ t: "filled", ok: true, manual: false, hadPw: true, hadUser: true });
  });

  // A password field the person cannot see, beside a user-name field they can: the scan finds no
  // password and a fill leaves it empty (the page's own script could read it back unnoticed).
  type Page = Awaited<ReturnType<typeof page>>;
  const UNSEEN: [string, string, (p: Page) => void][] = [
    ["left of the page", "", ({ $, place }) => place($("pass"), [-500, 40, 200, 24])],
    ["below the window", "", ({ $, place }) => place($("pass"), [8, 2000, 200, 24])],
    ["one pixel", "", ({ $, place }) => place($("pass"), [8, 40, 1, 1])],
    ["transparent", ' style="opacity:0"', () => {}],
    ["in a transparent box", "", ({ $ }) => (($("pass").parentElement as HTMLElement).style.opacity = "0.05")],
    [
      "covered by another element",
      "",
      ({ win, place }) => {
        const cover = win.document.createElement("div");
        win.document.body.appendChild(cover);
        place(cover, [0, 30, 400, 60]);
      },
    ],
  ];
  it.each(UNSEEN)("never finds or fills a password field a person cannot see: %s", async (_name, style, hide) => {
    const p = await page(`<form><input id="user" autocomplete="username"><span><input id="pass" type="password"${style}></span></form>`);
    hide(p);
    p.posted.length = 0;
    p.win.document.body.appendChild(p.win.document.createElement("p"));
    p.$("user").dispatchEvent(new p.win.Event("input", { bubbles: true }));
    await p.settle();
    p.win.__tvfill?.("alice", SECRET);
    expect(p.$("pass").value).toBe("");
    expect(p.posted.some((m) => m.t === "scan" && m.pw === true)).toBe(false);
  });

  it("fills a field whose label lies over it, and one scrolled into view", async () => {
    const p = await page('<form><input id="user"><label for="pass" id="l">Password</label><input id="pass" type="password"></form>');
    p.place(p.win.document.getElementById("l") as Element, [10, 42, 80, 20]);
    p.win.__tvfill?.("alice", SECRET);
    expect([p.$("user").value, p.$("pass").value]).toEqual(["alice", SECRET]);

    const below = await page(LOGIN);
    below.place(below.$("pass"), [8, 1200, 200, 24]);
    below.place(below.$("user"), [8, 1160, 200, 24]);
    below.win.document.body.appendChild(below.win.document.createElement("p"));
    below.posted.length = 0;
    await below.settle();
    expect(below.posted).toEqual([{ ...SCAN, pw: false, user: false, inputs: 0, fillable: false }]);
    below.place(below.$("pass"), [8, 200, 200, 24]);
    below.place(below.$("user"), [8, 160, 200, 24]);
    below.win.document.dispatchEvent(new below.win.Event("scroll"));
    await below.settle();
    expect(below.posted.at(-1)).toEqual(SCAN);
  });

  // A login form inside a frame: filled only while the frame itself is seen.
  const FRAMES: [string, string, ((p: Page, frame: HTMLIFrameElement) => void) | null, boolean][] = [
    ["a frame in view", "", null, true],
    ["a frame hidden by its style", ' style="display:none"', null, false],
    ["a frame of no size", "", ({ place }, frame) => place(frame, [8, 8, 0, 0]), false],
    ["a frame off the page", "", ({ place }, frame) => place(frame, [-2000, 8, 300, 150]), false],
    ["a transparent frame", ' style="opacity:0"', null, false],
    ["a frame inside a hidden box", "", (_p, frame) => ((frame.parentElement as HTMLElement).style.display = "none"), false],
  ];
  it.each(FRAMES)("fills a login form in %s only when it is seen", async (_name, style, hide, fills) => {
    const p = await page(`<div><iframe${style}></iframe></div>`);
    const frame = p.win.document.querySelector("iframe") as HTMLIFrameElement;
    p.draw(frame.contentWindow as Window);
    (frame.contentDocument as Document).body.innerHTML = '<form><input id="u" autocomplete="username"><input id="p" type="password"></form>';
    hide?.(p, frame);
    p.win.__tvfill?.("alice", SECRET);
    const field = (id: string) => (frame.contentDocument as Document).getElementById(id) as HTMLInputElement;
    expect([field("u").value, field("p").value]).toEqual(fills ? ["alice", SECRET] : ["", ""]);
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

  it("offers a held Enter key once although the page rewrites the password at every repeat", async () => {
    const { win, posted, $ } = await page(LOGIN);
    type(win, $("user"), "alice");
    type(win, $("pass"), SECRET);
    let n = 0;
    $("pass").addEventListener("keydown", () => {
      $("pass").value = `${SECRET}${++n}`;
    });
    for (let i = 0; i < 59; i++) {
      const key = new win.KeyboardEvent("keydown", { key: "Enter", bubbles: true, repeat: i > 0 });
      dispatchTrusted($("pass"), key);
      dispatchTrusted(win.document.getElementById("f") as Element, new win.Event("submit", { bubbles: true, cancelable: true }));
    }
    expect(posted.filter((m) => m.t === "submit")).toEqual([{ t: "submit", username: "alice", password: SECRET }]);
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
    const { win, posted, settle, draw } = await page("<iframe></iframe>");
    const frame = win.document.querySelector("iframe")?.contentWindow as Win;
    draw(frame);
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
