import { expect, it } from 'vitest';
import { apiUrl } from './paths';

it.each([
  [['users', 'ann', 'stats'], undefined, 'http://localhost:4242/api/users/ann/stats'],
  [['users', 'a/b?c#d', 'preferences'], undefined, 'http://localhost:4242/api/users/a%2Fb%3Fc%23d/preferences'],
  [['users', 'ann', 'interactions', 'req/1', 'rating'], undefined, 'http://localhost:4242/api/users/ann/interactions/req%2F1/rating'],
  [['users', 'ann', 'interactions'], { limit: 1000 }, 'http://localhost:4242/api/users/ann/interactions?limit=1000'],
  [['models'], { provider: 'z.ai&x=1' }, 'http://localhost:4242/api/models?provider=z.ai%26x%3D1'],
] as const)('%j %j', (segments, query, expected) => {
  expect(apiUrl(segments, query)).toBe(expected);
});
