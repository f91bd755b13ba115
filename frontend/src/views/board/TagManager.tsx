import { useState } from "react";
import { inputClass, plainButton } from "../../components/controls";
import { createTag, deleteTag, updateTag, type Tag } from "../../ipc/board";

/** The workspace's tags: each one's colour and name edited in place, removed, or a new one added. */
export function TagManager({ tags, act }: { tags: Tag[]; act: (work: Promise<unknown>) => Promise<unknown> }) {
  const [name, setName] = useState("");
  const [colour, setColour] = useState("#534AB7");
  return (
    <section aria-label="Tags" className="flex flex-wrap items-center gap-2 border-b border-gray-200 p-2 dark:border-neutral-700">
      {tags.map((tag) => (
        <span key={tag.id} className="flex items-center gap-1 rounded border px-1">
          <input type="color" aria-label={`Colour of ${tag.name}`} value={tag.colour} onChange={(e) => void act(updateTag(tag.id, tag.name, e.target.value))} />
          <input
            aria-label={`Name of ${tag.name}`}
            className="w-24 px-1"
            defaultValue={tag.name}
            onBlur={(e) => {
              if (e.target.value !== tag.name) void act(updateTag(tag.id, e.target.value, tag.colour));
            }}
          />
          <button type="button" aria-label={`Delete tag ${tag.name}`} className="text-red-700" onClick={() => void act(deleteTag(tag.id))}>
            ×
          </button>
        </span>
      ))}
      <form
        className="flex items-center gap-1"
        onSubmit={(e) => {
          e.preventDefault();
          void act(createTag(name, colour).then(() => setName("")));
        }}
      >
        <input type="color" aria-label="New tag colour" value={colour} onChange={(e) => setColour(e.target.value)} />
        <input aria-label="New tag name" placeholder="New tag" className={inputClass + " w-28"} value={name} onChange={(e) => setName(e.target.value)} />
        <button type="submit" className={plainButton}>
          Add tag
        </button>
      </form>
    </section>
  );
}
