// One message of the open conversation: its sender, text with links, a file card's download, an
// invitation's answers, when it was sent and (for one's own) a delete.
import { OthersText } from "../../components/OthersText";
import { shownText } from "../../domain/othersText";
import { avatarInitials, cardFileName, colourFor, formatTime, initialsOf, linkPieces, type ChatContact, type ChatMessage } from "../../domain/chat";
import { cfmDownloadDialog } from "../../ipc/cloud_files";
import { openInNewTab } from "../../ipc/workspace_window";

export function MessageRow(props: {
  message: ChatMessage;
  mine: boolean;
  showName: boolean;
  senderName: string;
  sender: ChatContact | undefined;
  linkWorkspace: string | null;
  invited: boolean;
  onAnswer: (accept: boolean) => void;
  onDelete: () => void;
  onError: (e: unknown) => void;
}) {
  const { message: m, mine, sender } = props;
  const colour = colourFor(m.senderId ?? "");
  const fileId = m.kind?.startsWith("card:file:") ? m.kind.slice("card:file:".length) : null;
  const former = !sender || sender.former;
  return (
    <div className={`my-1 flex gap-2 ${mine ? "flex-row-reverse" : ""}`}>
      {!mine ? (
        <span
          title={former ? "Former member" : shownText(props.senderName)}
          className="grid h-10 w-10 shrink-0 place-items-center rounded-full text-xs text-white"
          style={{ background: colour }}
        >
          {former ? initialsOf(props.senderName) : avatarInitials(sender?.name ?? "", sender?.email ?? "")}
        </span>
      ) : null}
      <div
        className={`max-w-[70%] rounded-lg border px-3 py-1.5 ${mine ? "bg-accent/10" : ""}`}
        style={mine ? undefined : { background: `${colour}1c`, borderColor: `${colour}55` }}
      >
        {!mine && props.showName ? (
          <div className="text-xs font-semibold">
            <OthersText text={props.senderName} />
          </div>
        ) : null}
        {m.deleted ? (
          <p className="italic text-muted">message deleted</p>
        ) : (
          <p dir="auto" className="whitespace-pre-wrap break-words">
            {linkPieces(m.body).map((piece, i) =>
              piece.kind === "link" && props.linkWorkspace ? (
                <a
                  key={i}
                  href={piece.url}
                  className="text-accent underline"
                  onClick={(e) => {
                    e.preventDefault();
                    openInNewTab(props.linkWorkspace as string, piece.url).catch(props.onError);
                  }}
                >
                  <OthersText text={piece.text} />
                </a>
              ) : (
                <span key={i}>{shownText(piece.text)}</span>
              ),
            )}
          </p>
        )}
        {fileId && !m.deleted ? (
          <button
            type="button"
            className="mt-1 text-accent"
            onClick={() => cfmDownloadDialog(fileId, cardFileName(m.body), `chat-${m.id}`).catch(props.onError)}
          >
            Download
          </button>
        ) : null}
        {props.invited && !m.deleted ? (
          <span className="mt-1 flex gap-2">
            <button type="button" onClick={() => props.onAnswer(false)}>
              Decline
            </button>
            <button type="button" className="text-accent" onClick={() => props.onAnswer(true)}>
              Accept
            </button>
          </span>
        ) : null}
        <div className="mt-0.5 flex items-center gap-2 text-xs text-muted">
          <span>{m.seq === 0 ? "sending…" : formatTime(m.createdAt)}</span>
          {m.editedAt && !m.deleted ? <span>(edited)</span> : null}
          {mine && m.seq !== 0 && !m.deleted ? (
            <button type="button" title="Delete message" aria-label="Delete message" onClick={props.onDelete}>
              🗑
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
