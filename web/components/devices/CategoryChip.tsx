import { categoryChip } from '@/lib/fleet';

/** The chip naming a device's category, with the category's colours. */
export function CategoryChip({ category }: { category: string }) {
  const { label, className } = categoryChip(category);
  return (
    <span className={`chip shrink-0 ${className}`}>{label}</span>
  );
}
