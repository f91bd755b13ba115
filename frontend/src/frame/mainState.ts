import type { Session } from "../ipc/sync_session";

export type MainState =
  | { kind: "undecided" }
  | { kind: "signedOut" }
  | { kind: "onboarding"; session: Session }
  | { kind: "home"; session: Session };

export type MainAction =
  | { type: "checked"; session: Session | null }
  | { type: "signedIn"; session: Session }
  | { type: "onboardingDone" }
  /** The session read again while signed in, for example after the sign-in address changed. */
  | { type: "sessionRefreshed"; session: Session | null }
  | { type: "signedOut" };

export const INITIAL_MAIN_STATE: MainState = { kind: "undecided" };

/** The main window's screen choice: splash, sign-in, onboarding or Home. */
export function mainReducer(state: MainState, action: MainAction): MainState {
  switch (action.type) {
    case "checked":
      // A late answer must not undo a sign-in or sign-out that happened meanwhile.
      if (state.kind !== "undecided") return state;
      return action.session ? { kind: "onboarding", session: action.session } : { kind: "signedOut" };
    case "signedIn":
      return { kind: "onboarding", session: action.session };
    case "onboardingDone":
      return state.kind === "onboarding" ? { kind: "home", session: state.session } : state;
    case "sessionRefreshed":
      // Only the same account's record is taken: a late answer never signs anyone in or out.
      if (state.kind !== "home" && state.kind !== "onboarding") return state;
      if (!action.session || action.session.accountId !== state.session.accountId) return state;
      return { ...state, session: action.session };
    case "signedOut":
      return { kind: "signedOut" };
  }
}
