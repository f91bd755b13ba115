// A meeting being arranged for a conversation: first the time is found, then it is booked.
import { displayName } from "../../domain/teams";
import { BookingDialog } from "../calendar/BookingDialog";
import { MeetingFinder, type FinderPerson } from "../teams/MeetingFinder";

export type Meeting =
  | { step: "find"; conversationId: string; workspaceId: string; people: FinderPerson[] }
  | { step: "book"; conversationId: string; workspaceId: string; startUnix: number; endUnix: number; attendees: Array<{ label: string; accountId: string }> };

export function ChatMeeting({
  meeting,
  me,
  workspaceName,
  onMeeting,
  onBooked,
}: {
  meeting: Meeting;
  me: string;
  workspaceName: string;
  onMeeting(next: Meeting | null): void;
  onBooked(conversationId: string, title: string, entryId: string, startUnix: number): void;
}) {
  if (meeting.step === "find")
    return (
      <MeetingFinder
        workspaceId={meeting.workspaceId}
        people={meeting.people}
        me={me}
        onPick={(slot, chosen) =>
          onMeeting({
            step: "book",
            conversationId: meeting.conversationId,
            workspaceId: meeting.workspaceId,
            startUnix: slot.startUnix,
            endUnix: slot.endUnix,
            attendees: chosen.filter((p) => p.accountId !== me).map((p) => ({ label: displayName(p), accountId: p.accountId })),
          })
        }
        onClose={() => onMeeting(null)}
      />
    );
  return (
    <BookingDialog
      workspaceId={meeting.workspaceId}
      workspaceName={workspaceName}
      startUnix={meeting.startUnix}
      endUnix={meeting.endUnix}
      attendees={meeting.attendees}
      onCreated={(title, entryId) => onBooked(meeting.conversationId, title, entryId, meeting.startUnix)}
      onClose={() => onMeeting(null)}
    />
  );
}
