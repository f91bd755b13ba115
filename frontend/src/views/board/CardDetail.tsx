import { plainButton } from "../../components/controls";
import { setEntryTags, startTask, type BoardCard, type Tag } from "../../ipc/board";
import { CardActivity } from "./CardActivity";

/** One card opened: its tags ticked on and off, its activity, and a timer started on it. */
export function CardDetail({ card, tags, act, onClose }: { card: BoardCard; tags: Tag[]; act: (work: Promise<unknown>) => Promise<unknown>; onClose: () => void }) {
  const toggle = (id: string) => {
    const next = card.tagIds.includes(id) ? card.tagIds.filter((t) => t !== id) : [...card.tagIds, id];
    void act(setEntryTags(card.id, next));
  };
  return (
    <div role="dialog" aria-label={card.title} className="fixed inset-0 flex items-start justify-center bg-black/30 pt-[12vh]">
      <div className="w-96 space-y-2 rounded-xl bg-card p-4 text-ink shadow-xl">
        <h2 className="font-semibold">{card.title}</h2>
        <fieldset className="flex flex-wrap gap-2">
          <legend className="text-xs text-gray-500">Tags</legend>
          {tags.length === 0 && <span className="text-gray-500">No tags yet</span>}
          {tags.map((tag) => (
            <label key={tag.id} className="flex items-center gap-1">
              <input type="checkbox" checked={card.tagIds.includes(tag.id)} onChange={() => toggle(tag.id)} />
              <span className="rounded px-1 text-white" style={{ backgroundColor: tag.colour }}>
                {tag.name}
              </span>
            </label>
          ))}
        </fieldset>
        <CardActivity entryId={card.id} />
        <div className="flex justify-end gap-2">
          <button type="button" className="mr-auto rounded bg-indigo-600 px-2 py-1 text-white" onClick={() => void act(startTask(card.id))}>
            Start timer
          </button>
          <button type="button" className={plainButton} onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
