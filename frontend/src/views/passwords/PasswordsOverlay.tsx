import { Suspense } from "react";
import { lazyScreen } from "../../components/lazyScreen";

// The vault's screen is fetched when the overlay first opens, not with Home.
const PasswordsScreen = lazyScreen(() => import("./PasswordsScreen").then((m) => m.PasswordsScreen));

/**
 * The passwords screen over the home window, for every workspace: Back or a click outside closes it.
 * With `importV1` it opens straight into the import of Tovelin 1 passwords.
 */
export function PasswordsOverlay({ onClose, importV1 = false }: { onClose: () => void; importV1?: boolean }) {
  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/40 p-6"
      data-testid="passwords-overlay"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div role="dialog" aria-label="Passwords" className="h-full max-h-[860px] w-full max-w-[1360px] overflow-hidden rounded-xl bg-card shadow-2xl">
        <Suspense fallback={null}>
          <PasswordsScreen workspaceId="" onBack={onClose} openImportV1={importV1} />
        </Suspense>
      </div>
    </div>
  );
}
