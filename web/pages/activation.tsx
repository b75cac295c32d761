export default function Page() {
  return <div>activation</div>;
}
