import type { Session } from "../../ipc";
import { ScreenPlaceholder } from "../../frame/ScreenPlaceholder";

export interface SignInScreenProps {
  /** Called with the new session record after a successful sign-in. */
  onSignedIn: (session: Session) => void;
}

export function SignInScreen(_props: SignInScreenProps) {
  return <ScreenPlaceholder title="Sign in" owner="Account and session" detail="The sign-in screen will be here." />;
}
