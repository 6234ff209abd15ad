// Streamed chat completions through the official OpenAI SDK. The driver
// (sdk_test.cpp) starts the real binary with a fake Gemini endpoint (see
// chat.test.mjs) and a fake Ollama server that answers "llama3:8b" with a
// multi-line answer and any other model with its 404.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import OpenAI from 'openai';

const base = process.env.MARVETIDE_URL;
const key = process.env.MARVETIDE_KEY;
const hello = [{ role: 'user', content: 'Say hello in four words' }];
const multiLine = 'Here is code:\n\n```python\ndef f():\n    return 1\n```\n  Done.';

const client = () => new OpenAI({ baseURL: base + '/v1', apiKey: key, maxRetries: 0 });

for (const [model, content] of [['google/gemini-2.5-flash', 'Hello from the fake'], ['ollama/llama3:8b', multiLine]]) {
  test(`stream: true reads role, content deltas and a stop chunk (${model})`, async () => {
    const stream = await client().chat.completions.create({ model, messages: hello, stream: true });
    const chunks = [];
    for await (const chunk of stream) chunks.push(chunk);
    assert.ok(chunks.length >= 3);
    assert.deepEqual(chunks[0].choices[0].delta, { role: 'assistant' });
    const last = chunks.at(-1);
    assert.deepEqual(last.choices[0].delta, {});
    assert.equal(last.choices[0].finish_reason, 'stop');
    for (const c of chunks.slice(0, -1)) assert.equal(c.choices[0].finish_reason, null);
    for (const c of chunks) {
      assert.equal(c.object, 'chat.completion.chunk');
      assert.equal(c.model, model);
      assert.equal(c.id, chunks[0].id);
    }
    const joined = chunks.map((c) => c.choices[0].delta.content ?? '').join('');
    assert.equal(joined, content);

    const whole = await client().chat.completions.create({ model, messages: hello });
    assert.equal(joined, whole.choices[0].message.content);
  });

  test(`the stream helper rebuilds the same answer (${model})`, async () => {
    const runner = client().chat.completions.stream({ model, messages: hello });
    const deltas = [];
    runner.on('content', (delta) => deltas.push(delta));
    const final = await runner.finalChatCompletion();
    assert.equal(final.choices[0].message.role, 'assistant');
    assert.equal(final.choices[0].message.content, content);
    assert.equal(final.choices[0].finish_reason, 'stop');
    assert.equal(deltas.join(''), content);
  });
}

test('the wire framing is that of the chat-completions stream', async () => {
  const res = await fetch(base + '/v1/chat/completions', {
    method: 'POST',
    headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ model: 'google/gemini-2.5-flash', messages: hello, stream: true }),
  });
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'text/event-stream');
  assert.equal(res.headers.get('cache-control'), 'no-cache');
  const text = await res.text();
  assert.ok(text.endsWith('data: [DONE]\n\n'));
  assert.ok(!/^event:/m.test(text));
  const events = text.split('\n\n').filter((e) => e !== '');
  for (const e of events) assert.match(e, /^data: [^\n]+$/);
  // role, four words, final, [DONE]
  assert.equal(events.length, 7);
});

test('failures before the stream are plain JSON errors', async () => {
  await assert.rejects(client().chat.completions.create({ model: 'google/gemini-2.5-pro', messages: hello, stream: true }), (err) => {
    assert.ok(err instanceof OpenAI.InternalServerError, String(err));
    assert.equal(err.error, 'generation failed');
    return true;
  });
  await assert.rejects(client().chat.completions.create({ model: 'custom/anything', messages: hello, stream: true }), (err) => {
    assert.ok(err instanceof OpenAI.BadRequestError, String(err));
    assert.equal(err.error, 'streaming not supported for custom models');
    return true;
  });
  await assert.rejects(client().chat.completions.create({ model: 'ollama/missing', messages: hello, stream: true }), (err) => {
    assert.ok(err instanceof OpenAI.NotFoundError, String(err));
    assert.equal(err.error, "model 'missing' not found, try pulling it first");
    return true;
  });
});
