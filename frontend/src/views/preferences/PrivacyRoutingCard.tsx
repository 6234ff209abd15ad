import { type ReactNode } from 'react';
import { DEFAULT_JUDGE_PROMPT_TEMPLATE, type PrivacyKey } from '../../state/consoleState';
import { useConsole, useConsoleStore } from '../../state/ConsoleContext';
import { useLocalModelChoices } from '../../state/derivedLists';
import { customModelChoice, judgeChoiceGroups } from '../../state/preferences';
import { FIELD, Panel } from './Panel';

const METHOD_LINES: Record<string, string> = {
  knowledge_base: 'App will read the prompt and scan a vector database which include private documents.',
  llm_judge: 'Prompt will be analysed by a model you choose and the LLM will decide if data includes private data.',
  custom_rules: 'Provide custom rules, regex, filters. (Not selectable yet)',
};

const VECTOR_DBS = [
  ['pinecone_cloud', 'Pinecone Cloud'],
  ['pinecone_local', 'Pinecone Local'],
  ['qdrant_cloud', 'Qdrant Cloud'],
  ['qdrant_local', 'Qdrant Local'],
] as const;

const TEXT_FIELDS: [PrivacyKey, string, string][] = [
  ['privacy_vector_db_index', 'Index / Collection', 'private-docs'],
  ['privacy_vector_db_namespace', 'Namespace', 'default'],
  ['privacy_vector_db_host', 'Endpoint / Host', 'https://... or http://localhost:6333'],
  ['privacy_vector_db_region', 'Region / Environment', 'us-east-1'],
];

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="block text-sm font-medium text-gray-700">
      {label}
      <div className="mt-1">{children}</div>
    </label>
  );
}

function usePrivacyValue(key: PrivacyKey): [string, (value: string) => void] {
  const store = useConsoleStore();
  const value = useConsole((s) => s.privacyForm[key]);
  return [value, (v) => store.set((s) => ({ privacyForm: { ...s.privacyForm, [key]: v } }))];
}

function PrivacyInput({ name, label, placeholder }: { name: PrivacyKey; label: string; placeholder: string }) {
  const [value, set] = usePrivacyValue(name);
  return (
    <Field label={label}>
      <input className={FIELD} placeholder={placeholder} value={value} onChange={(e) => set(e.target.value)} />
    </Field>
  );
}

function Target() {
  const store = useConsoleStore();
  const ollamaModels = useConsole((s) => s.ollamaModels);
  const customModels = useConsole((s) => s.customModels);
  const [target] = usePrivacyValue('privacy_routing_target');
  const [model, setModel] = usePrivacyValue('privacy_routing_model_id');
  const choices =
    target === 'custom'
      ? customModels.filter((m) => m?.model_id).map(customModelChoice)
      : ollamaModels.filter((m) => m?.name).map((m) => ({ id: m.name as string, label: m.name as string }));
  const chooseTarget = (next: string) => {
    const first = next === 'custom' ? customModels[0]?.model_id : ollamaModels[0]?.name;
    store.set((s) => ({ privacyForm: { ...s.privacyForm, privacy_routing_target: next, privacy_routing_model_id: first ?? '' } }));
  };
  return (
    <div className="grid gap-3 md:grid-cols-2">
      <Field label="Target type">
        <select className={FIELD} value={target} onChange={(e) => chooseTarget(e.target.value)}>
          <option value="local">Local Model</option>
          <option value="custom">Custom Model</option>
        </select>
      </Field>
      <Field label="Target model">
        <select className={FIELD} value={model} disabled={choices.length === 0} onChange={(e) => setModel(e.target.value)}>
          {choices.length === 0 ? (
            <option value="">{target === 'custom' ? 'No custom models available' : 'No local models installed'}</option>
          ) : (
            choices.map((c) => (
              <option key={c.id} value={c.id}>
                {c.label}
              </option>
            ))
          )}
        </select>
      </Field>
    </div>
  );
}

function KnowledgeBase() {
  const [type, setType] = usePrivacyValue('privacy_vector_db_type');
  const [embedding, setEmbedding] = usePrivacyValue('privacy_embedding_model');
  const [apiKey, setApiKey] = usePrivacyValue('privacy_vector_db_api_key');
  return (
    <div className="grid gap-3 md:grid-cols-2">
      <Field label="Vector database type">
        <select className={FIELD} value={type} onChange={(e) => setType(e.target.value)}>
          {VECTOR_DBS.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Embedding model">
        <select className={FIELD} value={embedding} onChange={(e) => setEmbedding(e.target.value)}>
          <option value="default">Pinecone Inference</option>
        </select>
      </Field>
      {type === 'pinecone_cloud' && (
        <Field label="Pinecone API key">
          {/* Held in memory only and sent only in a save; the backend keeps it sealed. */}
          <input
            type="password"
            autoComplete="off"
            className={FIELD}
            placeholder="pcsk_..."
            value={apiKey}
            onChange={(e) => setApiKey(e.target.value)}
          />
        </Field>
      )}
      {TEXT_FIELDS.map(([name, label, placeholder]) => (
        <PrivacyInput key={name} name={name} label={label} placeholder={placeholder} />
      ))}
    </div>
  );
}

function Judge() {
  const customModels = useConsole((s) => s.customModels);
  const local = useLocalModelChoices();
  const [judge, setJudge] = usePrivacyValue('privacy_judge_model_id');
  const [template, setTemplate] = usePrivacyValue('privacy_judge_prompt_template');
  const groups = judgeChoiceGroups(local, customModels);
  return (
    <div className="space-y-3">
      <Field label="Judge model">
        <select className={FIELD} value={judge} onChange={(e) => setJudge(e.target.value)}>
          {groups.length === 0 ? (
            <option value="">No local or custom models available</option>
          ) : (
            groups.map((g) => (
              <optgroup key={g.label} label={g.label}>
                {g.choices.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.label}
                  </option>
                ))}
              </optgroup>
            ))
          )}
        </select>
      </Field>
      <Field label="Judge prompt template">
        <textarea
          className={`${FIELD} h-28 font-mono text-xs`}
          placeholder={DEFAULT_JUDGE_PROMPT_TEMPLATE}
          value={template}
          onChange={(e) => setTemplate(e.target.value)}
        />
      </Field>
      <p className="text-xs text-gray-500">
        Use <code className="rounded bg-gray-100 px-1 font-mono">{'{{prompt}}'}</code> where the user prompt should be injected. Return JSON with
        decision local or regular.
      </p>
    </div>
  );
}

export function PrivacyRoutingCard() {
  const [method, setMethod] = usePrivacyValue('privacy_detection_method');
  return (
    <Panel title="Privacy Routing" line="If sensitive data is detected, route to">
      <div className="space-y-4">
        <Target />
        <p className="text-xs text-gray-500">Default target is the smallest local model when available.</p>
        <div>
          <h3 className="text-sm font-semibold text-gray-900">Privacy detection method</h3>
          <select className={`${FIELD} mt-2`} value={method} onChange={(e) => setMethod(e.target.value)} aria-label="Privacy detection method">
            <option value="knowledge_base">Knowledge Base</option>
            <option value="llm_judge">LLM as a judge</option>
            <option value="custom_rules" disabled>
              Custom rules (coming soon)
            </option>
          </select>
          <p className="mt-1 text-xs text-gray-600">{METHOD_LINES[method] ?? ''}</p>
        </div>
        {method === 'knowledge_base' && <KnowledgeBase />}
        {method === 'llm_judge' && <Judge />}
      </div>
    </Panel>
  );
}
