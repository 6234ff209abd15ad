import { isCloudSessionToken } from './auth/bearer';

export type SnippetTarget = 'python' | 'typescript' | 'powershell' | 'claude';
export type SnippetLayout = 'shown' | 'copied';

// A cloud session token is never offered as the key outside clients use.
export function displayedKey(clientAuthToken: string, authToken: string): string {
  for (const token of [clientAuthToken, authToken]) {
    if (token && !isCloudSessionToken(token)) return token;
  }
  return '';
}

// The same form the backend gives `api_key_masked`.
export function maskKey(key: string): string {
  if (key.length > 8) return key.slice(0, 4) + '*'.repeat(key.length - 8) + key.slice(-4);
  if (key.length >= 5) return key.slice(0, 2) + '*'.repeat(key.length - 4) + key.slice(-2);
  return '****';
}

export type StripColour = 'red' | 'yellow' | 'grey';

export interface ValidityStrip {
  text: string;
  colour: StripColour;
  rotate: boolean;
}

function validFor(days: number): string {
  return `Valid for ${days} day${days === 1 ? '' : 's'}`;
}

export function validityStrip(
  expiresAt: string | null,
  daysLeft: number | null,
  expired: boolean,
  localDate: (iso: string) => string = (iso) => new Date(iso).toLocaleDateString(),
): ValidityStrip | null {
  if (!expiresAt) return null;
  if (expired) return { text: '⚠️ API key expired', colour: 'red', rotate: true };
  if (daysLeft !== null && daysLeft < 7) return { text: validFor(daysLeft), colour: 'yellow', rotate: true };
  if (daysLeft !== null) return { text: validFor(daysLeft), colour: 'grey', rotate: false };
  return { text: 'Expires: ' + localDate(expiresAt), colour: 'grey', rotate: false };
}

export function chatAddress(apiBaseUrl: string): string {
  return `${apiBaseUrl}/api/chat/completions`;
}

const QUESTION = 'What is the meaning of life?';

function messageObject(layout: SnippetLayout, indent: string): string {
  if (layout === 'copied') return `{"role": "user", "content": "${QUESTION}"}`;
  return `{\n${indent}    "role": "user",\n${indent}    "content": "${QUESTION}"\n${indent}}`;
}

function python(url: string, layout: SnippetLayout): string {
  return [
    'import requests',
    'import json',
    '',
    `url = "${url}"`,
    'headers = {',
    '    "Authorization": "Bearer YOUR_API_KEY",',
    '    "Content-Type": "application/json"',
    '}',
    'data = {',
    '    "model": "auto",',
    `    "messages": [${messageObject(layout, '        ')}]`,
    '}',
    '',
    'response = requests.post(url, headers=headers, json=data)',
    'print(json.dumps(response.json(), indent=2))',
  ].join('\n');
}

function typescript(url: string, layout: SnippetLayout): string {
  return [
    `const response = await fetch("${url}", {`,
    '  method: "POST",',
    '  headers: {',
    '    "Authorization": "Bearer YOUR_API_KEY",',
    '    "Content-Type": "application/json"',
    '  },',
    '  body: JSON.stringify({',
    '    model: "auto",',
    `    messages: [${messageObject(layout, '      ').replace(/"(role|content)":/g, '$1:')}]`,
    '  })',
    '});',
    '',
    'const data = await response.json();',
    'console.log(data);',
  ].join('\n');
}

function powershell(url: string): string {
  const body = `{"model":"auto","messages":[{"role":"user","content":"${QUESTION}"}]}`;
  return (
    `$headers = @{ Authorization = "Bearer YOUR_API_KEY" }; ` +
    `$body = '${body}'; ` +
    `Invoke-RestMethod -Uri "${url}" -Method POST -Headers $headers -ContentType "application/json" -Body $body`
  );
}

// The agent's settings as POSIX shell lines for the machine the console runs on.
export function claudeCodeAssignments(apiBaseUrl: string): string[] {
  return [
    `export ANTHROPIC_BASE_URL=${apiBaseUrl}`,
    'export ANTHROPIC_AUTH_TOKEN=YOUR_API_KEY',
    'export ANTHROPIC_API_KEY=""',
    'export ANTHROPIC_MODEL=auto',
  ];
}

function claude(apiBaseUrl: string, layout: SnippetLayout): string {
  const lines = claudeCodeAssignments(apiBaseUrl);
  if (layout === 'shown') return ['# Run in a terminal', ...lines, '', 'claude'].join('\n');
  return [lines[0], ...lines.slice(1).map((l) => '    ' + l), '', 'claude'].join('\n');
}

// Every target carries the placeholder, never the user's key, so the code can
// be shown and copied freely.
export function clientSnippet(target: SnippetTarget, apiBaseUrl: string, layout: SnippetLayout): string {
  const url = chatAddress(apiBaseUrl);
  switch (target) {
    case 'typescript':
      return typescript(url, layout);
    case 'powershell':
      return powershell(url);
    case 'claude':
      return claude(apiBaseUrl, layout);
    default:
      return python(url, layout);
  }
}
