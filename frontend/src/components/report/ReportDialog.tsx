import { useEffect, useState } from "react";
import { debugDump, debugDumpPrevious } from "../../ipc/debug_log";
import { syncSession } from "../../ipc/sync_session";
import { useReporter } from "../../reporting/ReporterContext";
import { Modal, PrimaryButton, SecondaryButton } from "../dialog/Modal";

async function logOrNull<T>(fetch: () => Promise<T>): Promise<T | null> {
  try {
    return await fetch();
  } catch {
    return null;
  }
}

/** "Report a problem": the user's description, optionally with the technical log. */
export function ReportDialog({ onClose }: { onClose: () => void }) {
  const reporter = useReporter();
  const [email, setEmail] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [anonymous, setAnonymous] = useState(false);
  const [includeLog, setIncludeLog] = useState(true);
  const [sending, setSending] = useState(false);
  const [reference, setReference] = useState<string | null>(null);
  const [undelivered, setUndelivered] = useState(false);

  useEffect(() => {
    let live = true;
    syncSession().then(
      (s) => live && setEmail(s?.email || null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const send = async () => {
    setSending(true);
    let log: string | null = null;
    let previousLog: string | null = null;
    if (includeLog) {
      [log, previousLog] = await Promise.all([logOrNull(debugDump), logOrNull(debugDumpPrevious)]);
    }
    if (!reporter.delivers) {
      // Saying "thank you" here would tell the user a report was sent when it went nowhere.
      setUndelivered(true);
      setSending(false);
      return;
    }
    const id = reporter.userReport({
      text,
      kind: "user-report",
      log,
      previousLog,
      email: anonymous ? null : email,
    });
    setReference(id.slice(0, 8));
    setSending(false);
  };

  return (
    <Modal label="Report a problem" onBackdrop={onClose}>
      <div className="flex items-start justify-between">
        <div>
          <p className="text-xs font-semibold uppercase tracking-wide text-primary-text">Help us fix it</p>
          <h2 className="text-lg font-semibold">Report a problem</h2>
        </div>
        <button type="button" aria-label="Close" className="text-ink-3" onClick={onClose}>
          ×
        </button>
      </div>
      {undelivered ? (
        <div className="mt-4 space-y-3">
          <p>Problem reports are not set up in this build, so this report was not sent.</p>
          <div className="flex justify-end">
            <PrimaryButton onClick={onClose}>Done</PrimaryButton>
          </div>
        </div>
      ) : reference !== null ? (
        <div className="mt-4 space-y-3">
          <p>Thank you - your report is with us.</p>
          <p className="text-sm text-ink-2">
            Reference: <span className="font-mono">{reference}</span>
          </p>
          <div className="flex justify-end">
            <PrimaryButton onClick={onClose}>Done</PrimaryButton>
          </div>
        </div>
      ) : (
        <div className="mt-4 space-y-3">
          <p className="text-sm text-ink-2">
            What happened? What did you expect instead? Your app version and account are attached automatically -
            nothing else is collected.
          </p>
          <label className="block text-sm font-medium">
            What happened
            <textarea
              className="mt-1 block h-28 w-full rounded-md border border-line bg-raise p-2 text-sm"
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          </label>
          <label className="flex items-start gap-2 text-sm">
            <input type="checkbox" checked={anonymous} onChange={(e) => setAnonymous(e.target.checked)} />
            <span>
              <span className="font-medium">Stay anonymous?</span>
              <span className="text-ink-2"> We won't be able to ask you for more details, or tell you when it's fixed.</span>
              {!anonymous && email ? (
                <span className="block text-ink-3">
                  Sending as <span>{email}</span>
                </span>
              ) : null}
            </span>
          </label>
          <label className="flex items-start gap-2 text-sm">
            <input type="checkbox" checked={includeLog} onChange={(e) => setIncludeLog(e.target.checked)} />
            <span>
              <span className="font-medium">Include the technical log</span>
              <span className="text-ink-2">
                {" "}
                - a record of what the app itself did (sync, windows, sign-in). It helps us diagnose and never includes
                the content of pages you browse.
              </span>
            </span>
          </label>
          <div className="flex justify-end gap-2">
            <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
            <PrimaryButton disabled={text.trim() === "" || sending} onClick={() => void send()}>
              Send report
            </PrimaryButton>
          </div>
        </div>
      )}
    </Modal>
  );
}
