import { Area, AreaChart, Bar, BarChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { type ModelPoint, type UsagePoint } from './series';

const BLUE = '#3b82f6';

function ChartCard({ title, children }: { title: string; children: React.ReactElement }) {
  return (
    <section className="rounded-xl border border-gray-200 bg-white p-5">
      <h2 className="mb-4 text-base font-semibold text-gray-900">{title}</h2>
      <ResponsiveContainer width="100%" height={280}>
        {children}
      </ResponsiveContainer>
    </section>
  );
}

export function Charts({ trends, perModel }: { trends: UsagePoint[]; perModel: ModelPoint[] }) {
  return (
    <div className="grid grid-cols-1 gap-4 xl:grid-cols-2">
      <ChartCard title="Usage Trends">
        <AreaChart data={trends}>
          <defs>
            <linearGradient id="usage-fill" x1="0" y1="0" x2="0" y2="1">
              <stop offset="0%" stopColor={BLUE} stopOpacity={0.3} />
              <stop offset="100%" stopColor={BLUE} stopOpacity={0} />
            </linearGradient>
          </defs>
          <CartesianGrid strokeDasharray="3 3" />
          <XAxis dataKey="date" />
          <YAxis allowDecimals={false} />
          <Tooltip />
          <Area type="monotone" dataKey="requests" stroke={BLUE} strokeWidth={3} fill="url(#usage-fill)" />
        </AreaChart>
      </ChartCard>
      <ChartCard title="Model Performance">
        <BarChart data={perModel}>
          <CartesianGrid strokeDasharray="3 3" />
          <XAxis dataKey="name" />
          <YAxis allowDecimals={false} />
          <Tooltip />
          <Bar dataKey="requests" fill={BLUE} radius={[8, 8, 0, 0]} />
        </BarChart>
      </ChartCard>
    </div>
  );
}
