// One page, no data: the brand mark (#0087ff) the paint probe looks for, on the same card as
// the bare floor's page, rendered by React and hydrated by Next like any page of the console.
const styles = {
  page: { position: 'fixed', inset: 0, padding: '120px 0', fontFamily: 'sans-serif', background: '#f8fafc' },
  card: { margin: '0 auto', width: 380, padding: 32, background: '#fff', borderRadius: 14 },
  mark: { width: 44, height: 44, borderRadius: 14, background: '#0087ff' },
};

export default function Floor() {
  return (
    <div style={styles.page}>
      <div style={styles.card}>
        <div style={styles.mark} />
        <h1>Ovrin</h1>
        <p>framework floor</p>
      </div>
    </div>
  );
}
