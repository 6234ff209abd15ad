import '../errorLog/globals';
import { type Json, isObject } from './json';

// Every list and text the console draws from a reply passes through here: a
// value of the wrong shape is read as missing, so one odd answer empties one
// card instead of taking down every view, and it is reported to the error
// collector so that the odd answer is not lost. A missing value (undefined or
// null) is not odd: the views already say "nothing there" for it.

// Replies read before the collector starts (the first loads after sign-in
// race it) wait here for it, a bounded few.
const waiting: Error[] = [];
const WAITING_MAX = 20;

function reportShape(where: string, value: unknown): void {
  const seen = Array.isArray(value) ? 'a list' : value === null ? 'null' : typeof value === 'object' ? 'an object' : `a ${typeof value}`;
  const message = `Unexpected reply shape at ${where}: got ${seen}`;
  console.warn(message);
  const failure = new Error(message);
  if (window.LogError) window.LogError(failure, SHAPE_REPORT);
  else if (waiting.length < WAITING_MAX) waiting.push(failure);
}

const SHAPE_REPORT = { severity: 'warning' } as const;

// Hands the reports that came before the collector to it.
export function flushShapeReports(report: (failure: Error, context: { severity: string }) => void): void {
  for (const failure of waiting.splice(0)) report(failure, SHAPE_REPORT);
}

const missing = (value: unknown) => value === undefined || value === null;

// A text field: strings as they are, numbers and booleans as their text.
export function textField(value: unknown, where: string): string {
  if (missing(value)) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  reportShape(where, value);
  return '';
}

// A list of texts; entries that are not text are dropped.
export function textList(value: unknown, where: string): string[] {
  if (missing(value)) return [];
  if (!Array.isArray(value)) {
    reportShape(where, value);
    return [];
  }
  const texts = value.filter((v): v is string => typeof v === 'string');
  if (texts.length !== value.length) reportShape(`${where} entry`, value.find((v) => typeof v !== 'string'));
  return texts;
}

// A list of records; entries that are not records are dropped, and each named
// text field that holds anything but text, a number or a boolean is cleared.
export function recordList(value: unknown, where: string, textKeys: readonly string[] = []): Json[] {
  if (missing(value)) return [];
  if (!Array.isArray(value)) {
    reportShape(where, value);
    return [];
  }
  const records = value.filter(isObject);
  if (records.length !== value.length) reportShape(`${where} entry`, value.find((v) => !isObject(v)));
  return records.map((r) => checkedTexts(r, where, textKeys));
}

// One record with its named text fields checked.
export function checkedTexts(record: Json, where: string, textKeys: readonly string[]): Json {
  let checked = record;
  for (const key of textKeys) {
    const value = record[key];
    if (missing(value) || typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') continue;
    reportShape(`${where}.${key}`, value);
    checked = { ...checked, [key]: undefined };
  }
  return checked;
}

// A record of the reply, or nothing.
export function recordField(value: unknown, where: string): Json | undefined {
  if (missing(value)) return undefined;
  if (isObject(value)) return value;
  reportShape(where, value);
  return undefined;
}

// The fields the views draw from a model entry of any list (catalogue,
// provider lists, custom endpoints, local and runtime models).
const MODEL_TEXT_KEYS = ['model_id', 'model_name', 'name', 'provider', 'provider_name', 'endpoint', 'base_url', 'size', 'id', 'source'] as const;

export const modelList = (value: unknown, where: string): Json[] => recordList(value, where, MODEL_TEXT_KEYS);
