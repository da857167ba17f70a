export function App() {
  return (
    <main style={{ color: '#f2f2f7', font: '14px system-ui, sans-serif', padding: 32 }}>
      <h1 data-testid="app-title">Oskel Research</h1>
    </main>
  );
}
