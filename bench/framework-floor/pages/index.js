// One page, no data: the brand mark (#0087ff) the paint probe looks for, on the same card as
// the bare floor's page, rendered by React and hydrated by Next like any page of the console.
export default function Floor() {
  return (
    <div className="card">
      <div className="mark" />
      <h1>Ovrin</h1>
      <p>framework floor</p>
    </div>
  );
}
