// The console's own sparkle: an eight-pointed star whose long points touch
// 3.5 and 20.5 on the 24-unit grid, with a dark centre dot.
const STAR =
  'M12 3.5L12.84 9.97L15.68 8.32L14.03 11.16L20.5 12L14.03 12.84L15.68 15.68L12.84 14.03L12 20.5' +
  'L11.16 14.03L8.32 15.68L9.97 12.84L3.5 12L9.97 11.16L8.32 8.32L11.16 9.97Z';

export function SparkleIcon({ size = 16, className }: { size?: number; className?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" className={className} aria-hidden="true">
      <path d={STAR} fill="currentColor" />
      <circle cx="12" cy="12" r="2.2" fill="#111827" />
    </svg>
  );
}
