export default function Page() {
  return <div>devices</div>;
}
