// The Client API card lands with its own issue.
export function ClientApiCard() {
  return null;
}
