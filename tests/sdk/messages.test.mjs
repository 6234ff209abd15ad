// The official Anthropic SDK against POST /v1/messages of the running service.
// The driver (sdk_test.cpp) starts the real binary with the coding-agent
// adapter switched on and a fake Gemini endpoint, and passes:
//   MARVETIDE_URL  http://127.0.0.1:<port>
//   MARVETIDE_KEY  the prepared user's router API key
// The fake answers gemini-2.5-flash with "Hello from the fake"; with tools it
// calls get_weather for Oslo, and once it sees the tool's result it answers
// "It is sunny in Oslo". gemini-2.5-pro fails with a 500.
// The plain client takes the plain path; the beta client adds "?beta=true",
// one of the adapter's markers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import Anthropic from '@anthropic-ai/sdk';

const base = process.env.MARVETIDE_URL;
const key = process.env.MARVETIDE_KEY;
const model = 'google/gemini-2.5-flash';
const hello = [{ role: 'user', content: 'Say hello in four words' }];

const client = (extra = {}) => new Anthropic({ baseURL: base, apiKey: key, maxRetries: 0, ...extra });
const paths = [
  ['plain', (c) => c.messages],
  ['adapter', (c) => c.beta.messages],
];

const weatherTool = {
  name: 'get_weather',
  description: 'Current weather of a city',
  input_schema: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] },
};

function checkHello(msg, inputTokens = 7) {
  assert.match(msg.id, /^msg_[0-9a-f]{16}$/);
  assert.equal(msg.type, 'message');
  assert.equal(msg.role, 'assistant');
  assert.equal(msg.model, model);
  assert.deepEqual(msg.content, [{ type: 'text', text: 'Hello from the fake' }]);
  assert.equal(msg.stop_reason, 'end_turn');
  assert.equal(msg.stop_sequence, null);
  // "user: Say hello in four words" is 6 words (7 tokens); the answer 4 words (5 tokens).
  assert.deepEqual(msg.usage, { input_tokens: inputTokens, output_tokens: 5 });
}

// The message as the service sent it, without its id, which differs from call
// to call (the stream helper adds keys of its own).
const withoutID = ({ type, role, model, content, stop_reason, stop_sequence, usage }) =>
  ({ type, role, model, content, stop_reason, stop_sequence, usage });

for (const [name, messages] of paths) {
  test(`messages.create gives the content blocks, stop_reason and usage (${name})`, async () => {
    // The system text adds "system: Be brief." to the prompt: 9 words, 11 tokens.
    checkHello(await messages(client()).create({ model, max_tokens: 256, messages: hello, system: 'Be brief.' }), 11);
  });

  test(`messages.stream() and finalMessage() give the unstreamed message (${name})`, async () => {
    const stream = messages(client()).stream({ model, max_tokens: 256, messages: hello });
    const texts = [];
    stream.on('text', (delta) => texts.push(delta));
    const final = await stream.finalMessage();
    checkHello(final);
    assert.equal(texts.join(''), 'Hello from the fake');
    const whole = await messages(client()).create({ model, max_tokens: 256, messages: hello });
    assert.deepEqual(withoutID(final), withoutID(whole));
  });

  test(`tools: tool_use blocks, then the tool_result round trip (${name})`, async () => {
    const ask = [{ role: 'user', content: 'What is the weather in Oslo?' }];
    const params = { model, max_tokens: 256, tools: [weatherTool], tool_choice: { type: 'auto' } };
    const first = await messages(client()).create({ ...params, messages: ask });
    assert.equal(first.stop_reason, 'tool_use');
    const uses = first.content.filter((b) => b.type === 'tool_use');
    assert.equal(uses.length, 1);
    assert.equal(uses[0].name, 'get_weather');
    assert.deepEqual(uses[0].input, { city: 'Oslo' });
    assert.ok(uses[0].id.length > 0);

    // The stream carries the same blocks; the SDK builds the input from the delta.
    const streamed = await messages(client()).stream({ ...params, messages: ask }).finalMessage();
    assert.equal(streamed.stop_reason, 'tool_use');
    assert.deepEqual(
      streamed.content.map(({ id, ...b }) => b),
      first.content.map(({ id, ...b }) => b),
    );

    const followUp = [
      ...ask,
      { role: 'assistant', content: first.content },
      { role: 'user', content: [{ type: 'tool_result', tool_use_id: uses[0].id, content: 'sunny, 21 C' }] },
    ];
    const answer = await messages(client()).create({ ...params, messages: followUp });
    assert.equal(answer.stop_reason, 'end_turn');
    assert.equal(answer.content[0].type, 'text');
    assert.equal(answer.content[0].text, 'It is sunny in Oslo');
  });
}

test('tool_choice naming a tool reaches the provider in the chat form it accepts', async () => {
  const reply = await client().messages.create({
    model,
    max_tokens: 256,
    tools: [weatherTool],
    tool_choice: { type: 'tool', name: 'get_weather' },
    messages: [{ role: 'user', content: 'Oslo?' }],
  });
  assert.equal(reply.stop_reason, 'tool_use');
});

test('errors are the typed errors of the SDK, in the Anthropic error object', async () => {
  await assert.rejects(client().messages.create({ model, max_tokens: 0, messages: hello }), (err) => {
    assert.ok(err instanceof Anthropic.BadRequestError, String(err));
    assert.equal(err.status, 400);
    assert.equal(err.error.type, 'error');
    assert.equal(err.error.error.type, 'invalid_request_error');
    return true;
  });
  await assert.rejects(client().messages.create({ model: ' ', max_tokens: 5, messages: hello }), (err) => {
    assert.ok(err instanceof Anthropic.BadRequestError, String(err));
    assert.equal(err.error.error.message, 'model is required');
    return true;
  });
  await assert.rejects(client({ apiKey: 'not-a-key' }).messages.create({ model, max_tokens: 5, messages: hello }), (err) => {
    assert.ok(err instanceof Anthropic.AuthenticationError, String(err));
    assert.deepEqual(err.error, { type: 'error', error: { type: 'authentication_error', message: 'Invalid API key' } });
    return true;
  });
  await assert.rejects(
    client().messages.create({ model: 'google/gemini-2.5-pro', max_tokens: 5, messages: hello }),
    (err) => {
      assert.ok(err instanceof Anthropic.InternalServerError, String(err));
      assert.equal(err.status, 500);
      assert.equal(err.error.error.type, 'api_error');
      assert.equal(JSON.parse(err.error.error.message).error, 'generation failed');
      return true;
    },
  );
});
