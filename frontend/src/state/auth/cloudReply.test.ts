import { expect, it } from 'vitest';
import { parseCloudAuthReply } from './cloudReply';

it.each([
  ['plain JSON', '{"token":"eyJabc","username":"ann"}', { ok: true, value: { token: 'eyJabc', username: 'ann' } }],
  ['a log line before the JSON', 'INFO auth ok\n{"token":"eyJabc","user":{"id":1}}', { ok: true, value: { token: 'eyJabc', user: { id: 1 } } }],
  ['trailing text after the object', '{"token":"eyJ1"} done', { ok: true, value: { token: 'eyJ1' } }],
  ['no "{" at all', 'Service temporarily unavailable', { ok: false, reason: 'no-json' }],
  ['an object that never closes', 'x {"token":"eyJ', { ok: false, reason: 'no-json' }],
  ['braces that do not hold JSON', 'x {token: eyJ} y', { ok: false, reason: 'unparsable' }],
])('%s', (_name, body, expected) => {
  expect(parseCloudAuthReply(body)).toEqual(expected);
});
