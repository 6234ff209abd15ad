// Placeholder until the dashboard lands.
export function DashboardView() {
  return <p className="text-sm text-gray-500">This view is not available yet.</p>;
}
