// The tag filter row: "全部" and one chip per tag of the fleet.
import { memo } from 'react';

const ACTIVE = 'bg-brand text-white';
const INACTIVE = 'bg-slate-100 text-slate-600';

interface TagChipsProps {
  tags: readonly string[];
  active: string | null;
  /** Called with null for "全部", else with the chip's tag. */
  onSelect: (tag: string | null) => void;
}

export const TagChips = memo(function TagChips({ tags, active, onSelect }: TagChipsProps) {
  if (tags.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-1.5" role="group" aria-label="标签筛选">
      <button
        type="button"
        className={`chip ${active === null ? ACTIVE : INACTIVE}`}
        aria-pressed={active === null}
        onClick={() => onSelect(null)}
      >
        全部
      </button>
      {tags.map((tag) => (
        <button
          key={tag}
          type="button"
          className={`chip ${tag === active ? ACTIVE : `${INACTIVE} hover:bg-slate-200`}`}
          aria-pressed={tag === active}
          onClick={() => onSelect(tag)}
        >
          {`# ${tag}`}
        </button>
      ))}
    </div>
  );
});
