// The official OpenAI SDK against the running service. The driver (sdk_test.cpp)
// starts a fake Gemini endpoint and the real binary, and passes:
//   MARVETIDE_URL  http://127.0.0.1:<port>
//   MARVETIDE_KEY  the prepared user's router API key
// The fake answers gemini-2.5-flash with "Hello from the fake" and fails
// gemini-2.5-pro with a 500.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import OpenAI from 'openai';

const base = process.env.MARVETIDE_URL;
const key = process.env.MARVETIDE_KEY;
const hello = [{ role: 'user', content: 'Say hello in four words' }];

// A fetch that remembers the last reply body, so error tests can see every key.
function recordingFetch() {
  const seen = { body: null };
  const fetchFn = async (url, init) => {
    const res = await fetch(url, init);
    seen.body = await res.clone().text();
    return res;
  };
  return { seen, fetchFn };
}

function client(path = '/v1', extra = {}) {
  return new OpenAI({ baseURL: base + path, apiKey: key, maxRetries: 0, ...extra });
}

function checkAnswer(reply, model) {
  assert.match(reply.id, /^[0-9a-f]{16}$/);
  assert.equal(reply.object, 'chat.completion');
  assert.equal(reply.model, model);
  assert.equal(reply.choices.length, 1);
  assert.equal(reply.choices[0].message.role, 'assistant');
  assert.equal(reply.choices[0].message.content, 'Hello from the fake');
  assert.equal(reply.choices[0].finish_reason, 'stop');
  // "user: Say hello in four words" is 6 words (7 tokens); the answer 4 words (5 tokens).
  assert.deepEqual(reply.usage, { prompt_tokens: 7, completion_tokens: 5, total_tokens: 12 });
}

for (const path of ['/v1', '/api/v1']) {
  test(`explicit Google model through ${path}`, async () => {
    const reply = await client(path).chat.completions.create({ model: 'google/gemini-2.5-flash', messages: hello });
    checkAnswer(reply, 'google/gemini-2.5-flash');
  });
}

test('keys the service does not bind are ignored, the SDK headers do not disturb the key check', async () => {
  const reply = await client('/v1', { defaultHeaders: { 'X-Custom': 'yes' } }).chat.completions.create({
    model: 'google/gemini-2.5-flash',
    messages: hello,
    n: 1,
    user: 'someone',
    top_p: 0.9,
    stop: ['\n\n'],
    seed: 7,
    response_format: { type: 'text' },
    max_completion_tokens: 100,
    tool_choice: 'none',
  });
  checkAnswer(reply, 'google/gemini-2.5-flash');
});

test('an assistant turn with tool calls and null content binds', async () => {
  const reply = await client().chat.completions.create({
    model: 'google/gemini-2.5-flash',
    messages: [
      { role: 'assistant', content: null, tool_calls: [{ id: 'c1', type: 'function', function: { name: 'f', arguments: '{}' } }] },
      { role: 'tool', tool_call_id: 'c1', content: 'done' },
    ],
  });
  assert.equal(reply.model, 'google/gemini-2.5-flash');
});

test('automatic routing', async () => {
  const reply = await client().chat.completions.create({ model: 'auto', messages: hello });
  assert.match(reply.id, /^[0-9a-f]{16}$/);
  assert.match(reply.model, /^google\//);
  assert.equal(reply.choices[0].message.content, 'Hello from the fake');
});

test('a missing or wrong key is an AuthenticationError', async () => {
  const noKey = client('/v1', { defaultHeaders: { Authorization: null } });
  await assert.rejects(noKey.chat.completions.create({ model: 'auto', messages: hello }), (err) => {
    assert.ok(err instanceof OpenAI.AuthenticationError);
    assert.equal(err.error, 'Missing Authorization header or X-API-Key header');
    return true;
  });
  const wrong = new OpenAI({ baseURL: base + '/api/v1', apiKey: 'not-a-key', maxRetries: 0 });
  await assert.rejects(wrong.chat.completions.create({ model: 'auto', messages: hello }), (err) => {
    assert.ok(err instanceof OpenAI.AuthenticationError);
    assert.equal(err.status, 401);
    assert.equal(err.error, 'Invalid API key');
    return true;
  });
});

test('bad bodies are BadRequestErrors with details, raw_body and fix', async () => {
  const { seen, fetchFn } = recordingFetch();
  const broken = client('/v1', {
    fetch: (url, init) => fetchFn(url, { ...init, body: '{"model": "auto", "messages": [' }),
  });
  const cases = [
    [broken, { model: 'auto', messages: hello }],
    [client('/v1', { fetch: fetchFn }), { model: 'auto' }],
    [client('/v1', { fetch: fetchFn }), { model: 'auto', messages: [{ role: 'user', content: [{ type: 'text', text: 'hi' }] }] }],
  ];
  for (const [c, body] of cases) {
    await assert.rejects(c.chat.completions.create(body), (err) => {
      assert.ok(err instanceof OpenAI.BadRequestError, String(err));
      assert.equal(err.error, 'Invalid JSON in request body. Ensure all JSON keys and string values are properly quoted.');
      const full = JSON.parse(seen.body);
      assert.equal(typeof full.details, 'string');
      assert.equal(typeof full.raw_body, 'string');
      assert.match(full.fix, /^Use proper JSON/);
      return true;
    });
  }
});

test('an unknown model is a BadRequestError', async () => {
  await assert.rejects(client().chat.completions.create({ model: 'nosuchprovider/some-model', messages: hello }), (err) => {
    assert.ok(err instanceof OpenAI.BadRequestError);
    assert.equal(err.error, "Invalid model name 'some-model' for provider 'nosuchprovider'. Check /api/models/valid for valid models.");
    return true;
  });
});

test('every attempt failing is an InternalServerError with detail and request_id', async () => {
  const { seen, fetchFn } = recordingFetch();
  await assert.rejects(client('/v1', { fetch: fetchFn }).chat.completions.create({ model: 'google/gemini-2.5-pro', messages: hello }), (err) => {
    assert.ok(err instanceof OpenAI.InternalServerError);
    assert.equal(err.error, 'generation failed');
    const full = JSON.parse(seen.body);
    assert.match(full.detail, /google error 500/);
    assert.match(full.request_id, /^[0-9a-f]{16}$/);
    return true;
  });
});
