// Placeholder until this tab's view lands.
export function PreferencesView() {
  return <p className="text-sm text-gray-500">This view is not available yet.</p>;
}
