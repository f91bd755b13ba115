import { useEffect, useRef, useState } from "react";
import { applyUpdate, StagedUpdateSchema, updateStatus, type StagedUpdate } from "../../ipc/updater";
import { errorText } from "../../domain/format";
import { installLabel, parseNotes, progressPercent, SIMULATED_VERSION } from "../../domain/update";
import { useShellEvent } from "../../hooks/useShellEvent";
import { useWindowEvent, windowHasFocus, dispatchWindowEvent } from "../../hooks/useWindowEvent";
import { useReporter } from "../../reporting/ReporterContext";
import { LogoMark } from "../LogoMark";
import { PrimaryButton, SecondaryButton } from "../dialog/Modal";

export const UPDATE_CHECK_FOUND = "tovelin:update-check-found";
export const UPDATE_LATER = "tovelin:update-later";

function Notes({ notes }: { notes: string }) {
  const lines = parseNotes(notes);
  if (lines.length === 0) return null;
  return (
    <div className="mt-3 max-h-[45vh] overflow-y-auto rounded-md bg-raise p-3 text-sm" data-testid="update-notes">
      {lines.map((line, i) =>
        line.kind === "bullet" ? (
          <p key={i} className="pl-2">
            {`• ${line.text}`}
          </p>
        ) : (
          <h3 key={i} className={`font-semibold ${line.first ? "" : "mt-2"}`}>
            {line.text}
          </h3>
        ),
      )}
    </div>
  );
}

/** Offers a staged update, or blocks the window when this build may no longer sync. */
export function UpdateDialog() {
  const reporter = useReporter();
  const [offer, setOffer] = useState<StagedUpdate | null>(null);
  const [visible, setVisible] = useState(false);
  const [required, setRequired] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const pending = useRef(false);

  const makeOffer = (record: StagedUpdate, forced: boolean) => {
    setOffer(record);
    if (forced || windowHasFocus()) {
      pending.current = false;
      setVisible(true);
    } else {
      pending.current = true;
    }
  };
  const offerRef = useRef(makeOffer);
  offerRef.current = makeOffer;

  useEffect(() => {
    let live = true;
    updateStatus().then(
      (record) => {
        if (live && record) offerRef.current(record, false);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  useShellEvent("update-available", (e) => makeOffer(e.payload, false));
  useShellEvent("upgrade-required", () => setRequired(true));
  useShellEvent("update-progress", (e) => setPercent(progressPercent(e.payload.downloaded, e.payload.total)));
  useWindowEvent(UPDATE_CHECK_FOUND, (detail) => {
    const record = StagedUpdateSchema.safeParse(detail);
    if (record.success) makeOffer(record.data, true);
  });
  useWindowEvent("focus", () => {
    if (pending.current) {
      pending.current = false;
      setVisible(true);
    }
  });

  const install = () => {
    setInstalling(true);
    setError(null);
    applyUpdate().catch((e: unknown) => {
      setError(errorText(e));
      setInstalling(false);
      setPercent(null);
    });
  };

  const later = () => {
    if (offer && offer.version !== SIMULATED_VERSION) {
      reporter.updater({ kind: "later", latest: offer.version });
    }
    setVisible(false);
    dispatchWindowEvent(UPDATE_LATER);
  };

  const installButton = (
    <PrimaryButton disabled={installing} onClick={install}>
      {installLabel(installing, percent)}
    </PrimaryButton>
  );

  if (required) {
    return (
      <div className="fixed inset-0 z-[60] flex items-center justify-center bg-app" role="alertdialog" aria-label="Update required">
        <div className="max-w-md text-center">
          <LogoMark size={48} className="mx-auto rounded-xl" />
          <h2 className="mt-4 text-xl font-semibold">Update required</h2>
          <p className="mt-2 text-sm text-ink-2">
            This version of Tovelin is no longer supported and has stopped syncing. Your work is safe on this device -
            update now to carry on where you left off.
          </p>
          {error ? (
            <p className="mt-2 text-sm text-burn-hot-text">
              {`${error} - you can also download the latest installer from the Tovelin team.`}
            </p>
          ) : null}
          <div className="mt-4 flex justify-center">{installButton}</div>
        </div>
      </div>
    );
  }

  if (!offer || !visible) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40">
      <div role="dialog" aria-label="Update ready" className="w-[440px] max-w-[92vw] rounded-xl bg-card p-6 text-ink shadow-xl">
        <LogoMark size={40} className="rounded-lg" />
        <h2 className="mt-3 text-lg font-semibold">Update ready</h2>
        <p className="text-sm text-ink-2">{`Tovelin ${offer.version} is ready to install.`}</p>
        {offer.notes ? <Notes notes={offer.notes} /> : null}
        {error ? <p className="mt-3 text-sm text-burn-hot-text">{error}</p> : null}
        <div className="mt-4 flex justify-end gap-2">
          <SecondaryButton disabled={installing} onClick={later}>
            Later
          </SecondaryButton>
          {installButton}
        </div>
      </div>
    </div>
  );
}
