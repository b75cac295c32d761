export default function Page() {
  return <div>nodes</div>;
}
