// Tool calls through the official OpenAI SDK. The driver (sdk_test.cpp) has the
// fake Gemini endpoint answer gemini-2.5-flash, when the request carries
// function declarations, with a functionCall part for get_weather, and with
// "It is sunny in Bern." once the conversation holds the function's result
// under the function's name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import OpenAI from 'openai';

const base = process.env.MARVETIDE_URL;
const key = process.env.MARVETIDE_KEY;
const model = 'google/gemini-2.5-flash';
const ask = [{ role: 'user', content: 'What is the weather in Bern?' }];
const tools = [
  {
    type: 'function',
    function: {
      name: 'get_weather',
      description: 'Current weather of a city',
      parameters: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] },
    },
  },
];

// One session per test, so that tool-episode pins of other tests stay apart.
const client = (session) =>
  new OpenAI({ baseURL: base + '/v1', apiKey: key, maxRetries: 0, defaultHeaders: { 'X-Session-ID': session } });

function checkCalls(message) {
  assert.equal(message.role, 'assistant');
  assert.ok(message.content === null || message.content === '', String(message.content));
  assert.equal(message.tool_calls.length, 1);
  const [call] = message.tool_calls;
  assert.match(call.id, /^call_get_weather_\d+$/);
  assert.equal(call.type, 'function');
  assert.equal(call.function.name, 'get_weather');
  assert.deepEqual(JSON.parse(call.function.arguments), { city: 'Bern' });
}

for (const toolChoice of ['auto', 'required', { type: 'function', function: { name: 'get_weather' } }]) {
  test(`tool calls come back (tool_choice ${JSON.stringify(toolChoice)})`, async () => {
    const reply = await client(`choice-${JSON.stringify(toolChoice)}`).chat.completions.create({
      model,
      messages: ask,
      tools,
      tool_choice: toolChoice,
    });
    assert.equal(reply.model, model);
    assert.equal(reply.choices[0].finish_reason, 'tool_calls');
    checkCalls(reply.choices[0].message);
  });
}

test('the usual loop: calls, results, an answer; the episode stays on its model', async () => {
  const c = client('loop');
  const first = await c.chat.completions.create({ model, messages: ask, tools });
  const message = first.choices[0].message;
  checkCalls(message);
  const messages = [
    ...ask,
    message,
    ...message.tool_calls.map((call) => ({ role: 'tool', tool_call_id: call.id, content: '{"sky":"sunny"}' })),
  ];
  // "auto" continues the tool conversation on the model that asked for the call.
  const second = await c.chat.completions.create({ model: 'auto', messages, tools });
  assert.equal(second.model, model);
  assert.equal(second.choices[0].finish_reason, 'stop');
  assert.equal(second.choices[0].message.content, 'It is sunny in Bern.');
  assert.equal(second.choices[0].message.tool_calls, undefined);
});

test('the stream helper rebuilds the same tool calls', async () => {
  const c = client('stream');
  const whole = await c.chat.completions.create({ model, messages: ask, tools });
  const runner = c.chat.completions.stream({ model, messages: ask, tools });
  const final = await runner.finalChatCompletion();
  assert.equal(final.model, model);
  assert.equal(final.choices[0].finish_reason, 'tool_calls');
  checkCalls(final.choices[0].message);
  const strip = (calls) => calls.map(({ type, function: f }) => ({ type, name: f.name, arguments: f.arguments }));
  assert.deepEqual(strip(final.choices[0].message.tool_calls), strip(whole.choices[0].message.tool_calls));
});

test('a tool request for a model that cannot call tools is a BadRequestError', async () => {
  await assert.rejects(client('refused').chat.completions.create({ model: 'ollama/llama3:8b', messages: ask, tools }), (err) => {
    assert.ok(err instanceof OpenAI.BadRequestError, String(err));
    assert.equal(err.error, "model 'llama3:8b' (provider 'ollama') is not tool-capable for this request");
    return true;
  });
});
