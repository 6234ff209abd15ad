import { useConsole } from '../../state/ConsoleContext';
import { formatStatCost } from './format';

export function ModelStatsTable() {
  const stats = useConsole((s) => s.stats);
  return (
    <section className="rounded-xl border border-gray-200 bg-white p-5">
      <h2 className="mb-4 text-base font-semibold text-gray-900">Model Statistics</h2>
      <table className="w-full text-left text-sm">
        <thead className="text-gray-500">
          <tr>
            <th className="py-2 font-medium">Model</th>
            <th className="py-2 font-medium">Requests</th>
            <th className="py-2 font-medium">Cost</th>
            <th className="py-2 font-medium">Latency</th>
          </tr>
        </thead>
        <tbody className="divide-y divide-gray-100">
          {stats.map((s, index) => (
            <tr key={`${s.model_id}-${index}`}>
              <td className="py-2 font-mono text-xs text-gray-900">{s.model_id}</td>
              <td className="py-2">{s.request_count}</td>
              <td className="py-2">{formatStatCost(s.total_cost_cents)}</td>
              <td className="py-2">{Math.round(Number(s.avg_latency_ms) || 0)}ms</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
