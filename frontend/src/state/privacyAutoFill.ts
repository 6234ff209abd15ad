import { useEffect } from 'react';
import { modelList } from '../lib/decode';
import { fetchJson } from '../lib/fetchJson';
import { type Json } from '../lib/json';
import { apiUrl } from '../lib/paths';
import { type PrivacyKey } from './consoleState';
import { useConsole, useConsoleStore } from './ConsoleContext';
import { type ModelChoice, useLocalModelChoices } from './derivedLists';

type PrivacyForm = Record<PrivacyKey, string>;

// Empty privacy targets take the first model the user has: a runtime model,
// else a custom endpoint; the judge likewise, running models first.
export function privacyFill(
  form: PrivacyForm,
  ollamaModels: Json[],
  customModels: Json[],
  choices: { running: ModelChoice[]; available: ModelChoice[] },
): Partial<PrivacyForm> {
  const patch: Partial<PrivacyForm> = {};
  if (!form.privacy_routing_model_id) {
    if (ollamaModels.length > 0 && ollamaModels[0]?.name) {
      patch.privacy_routing_target = 'local';
      patch.privacy_routing_model_id = ollamaModels[0].name;
    } else if (customModels.length > 0 && customModels[0]?.model_id) {
      patch.privacy_routing_target = 'custom';
      patch.privacy_routing_model_id = customModels[0].model_id;
    }
  }
  if (!form.privacy_judge_model_id) {
    const judge = choices.running[0]?.id ?? choices.available[0]?.id ?? customModels[0]?.model_id;
    if (judge) patch.privacy_judge_model_id = judge;
  }
  return patch;
}

// Runs for as long as a user is signed in, so a save from any tab carries the
// filled values.
export function usePrivacyAutoFill(): void {
  const store = useConsoleStore();
  const form = useConsole((s) => s.privacyForm);
  const ollamaModels = useConsole((s) => s.ollamaModels);
  const customModels = useConsole((s) => s.customModels);
  const choices = useLocalModelChoices();
  const method = form.privacy_detection_method;

  useEffect(() => {
    const patch = privacyFill(form, ollamaModels, customModels, choices);
    if (Object.keys(patch).length > 0) store.set((s) => ({ privacyForm: { ...s.privacyForm, ...patch } }));
  }, [store, form, ollamaModels, customModels, choices]);

  // A judge needs a model to choose from: ask the runtimes once per change.
  useEffect(() => {
    if (method !== 'llm_judge' || ollamaModels.length > 0) return;
    void fetchJson(apiUrl(['ollama', 'models'])).then((reply) => {
      if (Array.isArray(reply?.models)) store.set({ ollamaModels: modelList(reply.models, 'ollama/models.models') });
    });
  }, [store, method, ollamaModels.length]);
}
