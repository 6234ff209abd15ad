import { type Json } from './json';

export function normalizeProvider(provider: string | null | undefined): string {
  return (provider ?? '').trim().toLowerCase();
}

export function providerFromModelId(modelId: string | null | undefined, provider?: string | null): string {
  const segments = (modelId ?? '').split('/').filter((s) => s !== '');
  if (segments.length === 0) return normalizeProvider(provider) || 'openrouter';
  if (segments[0].toLowerCase() === 'openrouter' && segments.length > 1) return segments[1].toLowerCase();
  return segments[0].toLowerCase();
}

export function isLocalModel(modelId: string | null | undefined, provider?: string | null): boolean {
  return normalizeProvider(provider) === 'local' || (modelId ?? '').toLowerCase().startsWith('local/');
}

export function isFreeModel(modelId: string | null | undefined): boolean {
  const id = (modelId ?? '').toLowerCase();
  return id.includes(':free') || id.endsWith('/free') || id.endsWith('-free');
}

const SCALE: Record<string, number> = { k: 1e3, m: 1e6, b: 1e9 };

export function parseParamCount(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value !== 'string') return undefined;
  const match = /(\d+(?:\.\d+)?)\s*([kmb])?/.exec(value.trim().toLowerCase());
  if (!match) return undefined;
  return Number(match[1]) * (match[2] ? SCALE[match[2]] : 1);
}

export function modelParamCount(model: Json | null | undefined): number | undefined {
  if (!model) return undefined;
  return parseParamCount(model.model_name) ?? parseParamCount(model.model_id);
}

const DISPLAY_NAMES: Record<string, string> = {
  'z-ai': 'Z.ai',
  zai: 'Z.ai',
  openai: 'OpenAI',
  anthropic: 'Anthropic',
  google: 'Google',
  groq: 'Groq',
  mistral: 'Mistral',
  deepseek: 'DeepSeek',
  openrouter: 'OpenRouter',
  moonshotai: 'Moonshot AI',
  alibaba: 'Alibaba',
  nvidia: 'NVIDIA',
  ollama: 'Ollama',
};

export function providerDisplayName(provider: string): string {
  return DISPLAY_NAMES[provider.toLowerCase()] ?? provider.charAt(0).toUpperCase() + provider.slice(1);
}

// The providers offered for OpenAI-compatible custom endpoints.
export const knownProviderOrder: readonly string[] = [
  'deepseek',
  'mistral',
  'meta-llama',
  'qwen',
  'alibaba',
  'moonshotai',
  'z-ai',
  'zai',
  'groq',
  'nvidia',
  'openrouter',
  'together',
  'fireworks',
  'cerebras',
];

export function isKnownProvider(name: string | null | undefined): boolean {
  return knownProviderOrder.includes(normalizeProvider(name));
}
