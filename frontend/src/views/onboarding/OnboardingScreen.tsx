import { useEffect } from "react";

export interface OnboardingScreenProps {
  /** Called once onboarding is finished, at once when there is nothing to do. */
  onDone: () => void;
}

/** Until the onboarding steps exist there is nothing to do, so it reports done at once. */
export function OnboardingScreen({ onDone }: OnboardingScreenProps) {
  useEffect(() => {
    onDone();
  }, [onDone]);
  return null;
}
