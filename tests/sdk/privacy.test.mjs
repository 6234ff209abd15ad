// A private prompt answered by the user's local model, read through the
// official OpenAI SDK. The driver (sdk_test.cpp) starts the real binary for a
// user whose priority is "privacy" with an Ollama judge; the fake Ollama server
// judges every prompt local and answers it with "llama3:8b".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import OpenAI from 'openai';

const client = new OpenAI({ baseURL: process.env.MARVETIDE_URL + '/v1', apiKey: process.env.MARVETIDE_KEY, maxRetries: 0 });
const messages = [{ role: 'user', content: 'Summarise the salary review of my team' }];
const answer = 'This stays on your machine.';

test('a private prompt is answered by the local model', async () => {
  const res = await client.chat.completions.create({ model: 'auto', messages });
  assert.equal(res.object, 'chat.completion');
  assert.equal(res.model, 'Privacy-Local/llama3:8b');
  assert.equal(res.choices[0].message.role, 'assistant');
  assert.equal(res.choices[0].message.content, answer);
  assert.equal(res.choices[0].finish_reason, 'stop');
  assert.ok(res.usage.total_tokens > 0);
});

test('a streamed private answer reads as the chat-completions stream', async () => {
  const stream = await client.chat.completions.create({ model: 'auto', messages, stream: true });
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  assert.ok(chunks.length >= 3);
  for (const c of chunks) assert.equal(c.model, 'Privacy-Local/llama3:8b');
  assert.equal(chunks.map((c) => c.choices[0].delta.content ?? '').join(''), answer);
  assert.equal(chunks.at(-1).choices[0].finish_reason, 'stop');
});
