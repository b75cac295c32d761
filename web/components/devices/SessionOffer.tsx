// The link that offers a session the browser would not open a window for (see session.ts). It is
// an ordinary link to the session's address, so the engineer's own click opens it, in a new
// window without a reference back to the console, just as the window would have opened.
import { offerText, type OfferedSession } from './session';

export function SessionOfferLink({ offer, onUsed }: { offer: OfferedSession; onUsed: () => void }) {
  // Taken away after the click has done its work: a link removed during its own click would
  // open nothing.
  const used = () => {
    setTimeout(onUsed, 0);
  };
  return (
    <a href={offer.url} target="_blank" rel="noopener" className="font-semibold text-brand hover:underline" onClick={used}>
      {offerText(offer.kind)}
    </a>
  );
}

/** The fleet's own offer, for a session started from a card (or from a panel closed since). */
export function SessionOfferNote({ name, offer, onDone }: { name: string; offer: OfferedSession; onDone: () => void }) {
  // The note stays until it is used or dismissed; a newer offer takes its place.
  return (
    <div role="status" className="card fixed bottom-5 right-5 z-40 flex max-w-[calc(100vw-2.5rem)] items-center gap-3 px-4 py-3 text-[13px] shadow-lift">
      <span className="min-w-0 truncate text-ink">{name}</span>
      <SessionOfferLink offer={offer} onUsed={onDone} />
      <button type="button" className="btn-ghost px-2 py-1 leading-none" aria-label="关闭" onClick={onDone}>
        ×
      </button>
    </div>
  );
}
