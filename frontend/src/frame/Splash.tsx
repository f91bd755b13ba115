import { LogoMark } from "../components/LogoMark";

export function Splash() {
  return (
    <div className="flex h-full items-center justify-center bg-app" data-testid="splash">
      <LogoMark size={40} className="rounded-lg opacity-60" />
    </div>
  );
}
