export default function Page() {
  return <div>index</div>;
}
