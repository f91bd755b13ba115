import { describe, expect, it } from "vitest";
import { billingLoadHint, chooseRoute, ROUTES } from "./routes";
import { applyTheme, darkFromPayload, rememberedDark } from "./theme";
import { platformFromUserAgent, hasModifier, shortcutLabel } from "./platform";
import { INITIAL_MAIN_STATE, mainReducer, type MainState } from "./mainState";

describe("routing", () => {
  it.each([
    ["calendar", "w1", "calendar"],
    ["calendar", null, null],
    ["calendar", "", null],
    ["Calendar", "w1", null],
    ["torn", null, "torn"],
    ["billingload", null, "billingload"],
    ["nosuch", "w1", null],
    [null, "w1", null],
    ["categories", "w1", "categories"],
    ["planner", "w1", "planner"],
    ["planner", null, null],
  ])("view %j ws %j → %j", (view, ws, expected) => {
    expect(chooseRoute(view, ws)?.view ?? null).toBe(expected);
  });

  it("knows every view exactly once", () => {
    const views = ROUTES.map((r) => r.view);
    expect(new Set(views).size).toBe(views.length);
    expect(ROUTES.filter((r) => !r.needsWs).map((r) => r.view)).toEqual(["torn", "billingload"]);
  });

  it.each([
    ["Xero sign-in", "Sign in there to connect it to Tovelin. This takes a moment."],
    ["QuickBooks SIGN-IN", "Sign in there to connect it to Tovelin. This takes a moment."],
    ["app.example.com", "This takes a moment."],
  ])("loading hint for %s", (note, hint) => expect(billingLoadHint(note)).toBe(hint));
});

describe("theme", () => {
  it.each([
    [true, true],
    ["true", false],
    [1, false],
    [null, false],
    [false, false],
  ])("payload %j → dark %s", (payload, dark) => expect(darkFromPayload(payload)).toBe(dark));

  it("writes the class and the flag, and survives a refusing storage", () => {
    const classes = new Set<string>();
    const root = { classList: { toggle: (n: string, on: boolean) => (on ? classes.add(n) : classes.delete(n)) } };
    const store = new Map<string, string>();
    applyTheme(true, { root, storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) } });
    expect([classes.has("dark"), store.get("tovelin.dark")]).toEqual([true, "1"]);
    const refusing = {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
    };
    applyTheme(false, { root, storage: refusing });
    expect(classes.has("dark")).toBe(false);
  });

  it.each([
    ["1", true],
    ["true", false],
    ["0", false],
    [null, false],
  ])("remembered flag %j → dark %s", (value, dark) => {
    expect(rememberedDark({ getItem: () => value })).toBe(dark);
  });
});

describe("platform switch", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos", "⌘", "left", 78],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows", "Ctrl", "right", 0],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "other", "Ctrl", "right", 0],
  ])("%s", (ua, platform, modifier, controls, inset) => {
    const sw = platformFromUserAgent(ua);
    expect([sw.platform, sw.modifierKey, sw.windowControls, sw.windowControlsInset]).toEqual([platform, modifier, controls, inset]);
    expect(sw.capabilities.extensions).toBe(platform === "windows");
    expect(shortcutLabel(sw, "K")).toBe(`${modifier}+K`);
    expect(hasModifier(sw, { metaKey: true, ctrlKey: false })).toBe(platform === "macos");
  });
});

describe("main window states", () => {
  const session = { accountId: "acc1", email: "a@b.c" };
  const run = (...actions: Parameters<typeof mainReducer>[1][]): MainState =>
    actions.reduce(mainReducer, INITIAL_MAIN_STATE);

  it.each<[string, Parameters<typeof mainReducer>[1][], MainState["kind"]]>([
    ["check with no session", [{ type: "checked", session: null }], "signedOut"],
    ["check with a session", [{ type: "checked", session }], "onboarding"],
    ["onboarding done", [{ type: "checked", session }, { type: "onboardingDone" }], "home"],
    ["sign-in after sign-out", [{ type: "checked", session: null }, { type: "signedIn", session }], "onboarding"],
    ["forced sign-out from home", [{ type: "checked", session }, { type: "onboardingDone" }, { type: "signedOut" }], "signedOut"],
    ["done while signed out is ignored", [{ type: "checked", session: null }, { type: "onboardingDone" }], "signedOut"],
    ["a late check does not undo a sign-out", [{ type: "signedOut" }, { type: "checked", session }], "signedOut"],
    ["sign-in again needs onboarding again", [{ type: "checked", session }, { type: "onboardingDone" }, { type: "signedOut" }, { type: "signedIn", session }], "onboarding"],
  ])("%s", (_name, actions, kind) => {
    expect(run(...actions).kind).toBe(kind);
  });

  const moved = { accountId: "acc1", email: "new@b.c" };
  const home: Parameters<typeof mainReducer>[1][] = [{ type: "checked", session }, { type: "onboardingDone" }];
  it.each<[string, Parameters<typeof mainReducer>[1][], MainState]>([
    ["home takes the account's new address", [...home, { type: "sessionRefreshed", session: moved }], { kind: "home", session: moved }],
    ["onboarding takes it too", [{ type: "signedIn", session }, { type: "sessionRefreshed", session: moved }], { kind: "onboarding", session: moved }],
    ["another account's record is ignored", [...home, { type: "sessionRefreshed", session: { accountId: "acc2", email: "x@y.z" } }], { kind: "home", session }],
    ["no session does not sign out", [...home, { type: "sessionRefreshed", session: null }], { kind: "home", session }],
    ["a late refresh does not sign in", [{ type: "checked", session: null }, { type: "sessionRefreshed", session: moved }], { kind: "signedOut" }],
  ])("session refresh: %s", (_name, actions, state) => {
    expect(run(...actions)).toEqual(state);
  });
});
