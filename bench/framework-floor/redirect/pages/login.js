// The page the redirect floor forwards to: the same brand-mark card as the one-page floor,
// in its own page chunk, loaded by the client-side route change as the console's sign-in
// view is.
export default function Card() {
  return (
    <div className="card">
      <div className="mark" />
      <h1>Ovrin</h1>
      <p>redirect floor</p>
    </div>
  );
}
