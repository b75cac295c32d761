export default function Page() {
  return <div>sessions</div>;
}
