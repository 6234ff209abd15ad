import { type Json, isObject } from '../../lib/json';

export type CloudReply = { ok: true; value: Json } | { ok: false; reason: 'no-json' | 'unparsable' };

// The part from the first "{" to the brace that closes it, counting nesting
// only (quotes are not considered); undefined when it never closes.
function firstBracedPart(text: string): string | undefined {
  const start = text.indexOf('{');
  if (start < 0) return undefined;
  let depth = 0;
  for (let i = start; i < text.length; i++) {
    if (text[i] === '{') depth++;
    else if (text[i] === '}' && --depth === 0) return text.slice(start, i + 1);
  }
  return undefined;
}

// The cloud sign-in may wrap its JSON in other text (a log line before it).
export function parseCloudAuthReply(text: string): CloudReply {
  try {
    const whole: unknown = JSON.parse(text);
    if (isObject(whole)) return { ok: true, value: whole };
  } catch {
    /* look for an embedded object below */
  }
  const part = firstBracedPart(text);
  if (part === undefined) return { ok: false, reason: 'no-json' };
  try {
    const value: unknown = JSON.parse(part);
    return isObject(value) ? { ok: true, value } : { ok: false, reason: 'unparsable' };
  } catch {
    return { ok: false, reason: 'unparsable' };
  }
}
