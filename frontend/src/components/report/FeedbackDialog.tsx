import { useState } from "react";
import { sendFeedback } from "../../ipc/sync_session";
import { BUILD_STAMP } from "../../reporting/build_info";
import { useReporter } from "../../reporting/ReporterContext";
import { Modal, PrimaryButton, SecondaryButton } from "../dialog/Modal";

type FeedbackKind = "feature" | "feedback";

/** "Send feedback": an anonymous idea or remark, also handed to the product's server. */
export function FeedbackDialog({ onClose }: { onClose: () => void }) {
  const reporter = useReporter();
  const [kind, setKind] = useState<FeedbackKind>("feature");
  const [text, setText] = useState("");
  const [reference, setReference] = useState<string | null>(null);

  const send = () => {
    const message = text.trim();
    const id = reporter.userReport({ text, kind: kind === "feature" ? "user-feature" : "user-feedback" });
    const ref = id.slice(0, 8);
    setReference(ref);
    sendFeedback(kind, message, BUILD_STAMP, ref).catch(() => undefined);
  };

  return (
    <Modal label="Send feedback" onBackdrop={onClose}>
      <p className="text-xs font-semibold uppercase tracking-wide text-primary-text">We're listening</p>
      <h2 className="text-lg font-semibold">Send feedback</h2>
      {reference !== null ? (
        <div className="mt-4 space-y-3">
          <p>Thank you! We're on it.</p>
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
            Love something? Missing something? Tell us what would make Tovelin work better for you - it goes straight to
            the team.
          </p>
          <div className="flex gap-4 text-sm" role="radiogroup">
            <label className="flex items-center gap-1">
              <input type="radio" name="feedback-kind" checked={kind === "feature"} onChange={() => setKind("feature")} />
              Feature request
            </label>
            <label className="flex items-center gap-1">
              <input type="radio" name="feedback-kind" checked={kind === "feedback"} onChange={() => setKind("feedback")} />
              General feedback
            </label>
          </div>
          <label className="block text-sm font-medium">
            {kind === "feature" ? "Your idea" : "Your feedback"}
            <textarea
              className="mt-1 block h-28 w-full rounded-md border border-line bg-raise p-2 text-sm"
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          </label>
          <div className="flex justify-end gap-2">
            <SecondaryButton onClick={onClose}>Cancel</SecondaryButton>
            <PrimaryButton disabled={text.trim() === ""} onClick={send}>
              Send feedback
            </PrimaryButton>
          </div>
        </div>
      )}
    </Modal>
  );
}
