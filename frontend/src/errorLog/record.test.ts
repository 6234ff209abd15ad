import { describe, expect, it } from 'vitest';
import { extractMessage, hashRecord, hashText, prepareRecord, redact, truncate } from './record';
import { DEFAULT_OPTIONS } from './LogCollector';

const NOW = Date.UTC(2026, 11, 15, 4, 0, 0, 123);

describe('extractMessage', () => {
  const circular: Record<string, unknown> = { a: 1 };
  circular.self = circular;
  it.each([
    ['nothing', undefined, 'Unknown error'],
    ['null', null, 'Unknown error'],
    ['empty text', '', 'Unknown error'],
    ['error object', new TypeError('bad input'), 'bad input'],
    ['error without message', new Error(''), 'Error'],
    ['text', 'plain words', 'plain words'],
    ['object', { code: 7, why: 'x' }, '{"code":7,"why":"x"}'],
    ['number', 42, '42'],
    ['false', false, 'false'],
    ['circular object', circular, '[object Object]'],
    ['big integer', 10n, '10'],
    ['function', function namedThing() {}, 'function namedThing() {}'],
  ])('%s', (_name, failure, expected) => {
    expect(extractMessage(failure)).toBe(expected);
  });
});

describe('redact', () => {
  const run11 = 'abcdefghijk';
  const run12 = 'abcdefghijkl';
  it.each([
    ['api_key= with 11', `api_key=${run11}`, `api_key=${run11}`],
    ['api_key= with 12', `api_key=${run12}`, 'api_key=[REDACTED]'],
    ['api_key : spaced, upper case', `q API_KEY : ${run12}x-_9 rest`, 'q API_KEY : [REDACTED] rest'],
    ['Bearer with 11', `Authorization: Bearer ${run11}`, `Authorization: Bearer ${run11}`],
    ['Bearer with 12', `Authorization: Bearer ${run12}`, 'Authorization: Bearer [REDACTED]'],
    ['Bearer in any case', `authorization:bearer${run12}`, 'authorization:bearer[REDACTED]'],
    ['X-API-Key with 11', `X-API-Key: ${run11}`, `X-API-Key: ${run11}`],
    ['X-API-Key with 12', `X-API-Key: ${run12}`, 'X-API-Key: [REDACTED]'],
    ['x-api-key in any case', `x-api-key:${run12}`, 'x-api-key:[REDACTED]'],
    ['every occurrence', `api_key=${run12} and api_key: ${run12}`, 'api_key=[REDACTED] and api_key: [REDACTED]'],
    ['the run stops at other characters', `api_key=${run12}.tail`, 'api_key=[REDACTED].tail'],
  ])('%s', (_name, input, expected) => {
    expect(redact(input)).toBe(expected);
  });
});

it.each([
  ['longer text', 'abcdef', 3, 'abc'],
  ['exact length', 'abc', 3, 'abc'],
  ['empty text', '', 3, ''],
  ['no limit', 'abcdef', undefined, 'abcdef'],
])('truncate: %s', (_name, text, limit, expected) => {
  expect(truncate(text, limit)).toBe(expected);
});

describe('prepareRecord', () => {
  it('fills the defaults from the page', () => {
    window.history.replaceState(null, '', '/dashboard');
    const err = new Error('boom');
    expect(prepareRecord(err, {}, DEFAULT_OPTIONS, NOW)).toEqual({
      error_message: 'boom',
      severity: 'error',
      service_name: 'marvetide-frontend',
      request_path: '/dashboard',
      stack_trace: err.stack,
      timestamp: '2026-12-15T04:00:00.123Z',
    });
  });

  it('takes every key of the context, status 0 included', () => {
    const record = prepareRecord(
      'x',
      { severity: 'panic', service_name: 'svc', request_path: '/p', status_code: 0, stack_trace: 'at here' },
      DEFAULT_OPTIONS,
      NOW,
    );
    expect(record).toMatchObject({ severity: 'panic', service_name: 'svc', request_path: '/p', status_code: 0, stack_trace: 'at here' });
  });

  it('leaves out an empty path and stack', () => {
    const record = prepareRecord('x', { request_path: '', stack_trace: '' }, DEFAULT_OPTIONS, NOW);
    expect(record).not.toHaveProperty('request_path');
    expect(record).not.toHaveProperty('stack_trace');
    expect(record).not.toHaveProperty('status_code');
  });

  it.each([
    ['message of 2,500 units', 'm'.repeat(2500), 'm'.repeat(2000)],
    // Cut after redaction: a secret at the edge is never left half visible.
    ['secret across the cut', 'm'.repeat(1995) + ' api_key=' + 'S'.repeat(600), 'm'.repeat(1995) + ' api_' ],
    ['secret before the cut', 'm'.repeat(1900) + ' api_key=' + 'S'.repeat(600), 'm'.repeat(1900) + ' api_key=[REDACTED]'],
  ])('message: %s', (_name, message, expected) => {
    expect(prepareRecord(message, {}, DEFAULT_OPTIONS, NOW).error_message).toBe(expected);
  });

  it('cuts stack, service name and path to their limits', () => {
    const record = prepareRecord(
      'x',
      { stack_trace: 's'.repeat(10_001), service_name: 'n'.repeat(101), request_path: 'p'.repeat(501) },
      DEFAULT_OPTIONS,
      NOW,
    );
    expect([record.stack_trace!.length, record.service_name.length, record.request_path!.length]).toEqual([10_000, 100, 500]);
  });

  it('redacts the stack trace', () => {
    expect(prepareRecord('x', { stack_trace: 'X-API-Key: abcdefghijklmnop' }, DEFAULT_OPTIONS, NOW).stack_trace).toBe('X-API-Key: [REDACTED]');
  });
});

describe('hashing', () => {
  it.each([
    ['', '0'],
    ['hello', '99162322'],
    // Wraps to the smallest 32-bit value, and keeps the minus sign.
    ['polygenelubricants', '-2147483648'],
  ])('hashText(%j) = %s', (text, expected) => {
    expect(hashText(text)).toBe(expected);
  });

  it('hashes message, severity, service and path joined by "|"', () => {
    expect(hashRecord({ error_message: 'm', severity: 'error', service_name: 's', request_path: '/p' })).toBe(hashText('m|error|s|/p'));
    expect(hashRecord({ error_message: 'm', severity: 'error', service_name: 's' })).toBe(hashText('m|error|s|'));
  });
});
