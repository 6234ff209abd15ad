import { type ErrorLogRecord } from '../errorLog/record';
import { type Json } from '../lib/json';
import { type Recommendation } from '../lib/recommendation';
import { AUTH_TOKEN_KEY, CLIENT_AUTH_TOKEN_KEY, readStored } from '../lib/storage';

export type TabId = 'dashboard' | 'training' | 'models' | 'preferences' | 'playground' | 'history';
export type AuthStatus = 'idle' | 'authenticating' | 'authenticated';
export type Period = 'today' | 'week' | 'month' | '3months';

// The backend's key check result, or one the console builds when the check
// could not run.
export interface KeyValidation {
  is_valid?: boolean;
  latency_ms?: number;
  status_code?: number;
  error_message?: string;
}

export interface InteractionEntry {
  id: number;
  user_id: string;
  model_id: string;
  provider: string;
  prompt_text: string;
  output_text: string;
  prompt_category: string;
  prompt_complexity_score: number;
  estimated_tokens: number;
  actual_output_tokens: number;
  timestamp: string;
  latency_ms: number;
  estimated_cost_cents: number;
  actual_cost_cents: number;
  satisfaction_rating: number | null;
  success_flag: boolean;
  error_message: string;
  session_id: string;
  request_id: string;
  created_at: string;
}

export interface InteractionCounts {
  total: number;
  since_last: number;
}

export interface RankedModelRow {
  provider: string | undefined;
  model: string;
  score: number | undefined;
}

export interface User {
  username: string;
  email: string;
}

export const DEFAULT_JUDGE_PROMPT_TEMPLATE =
  'You are a privacy routing judge. Analyze the user prompt and decide whether it should stay local/private. ' +
  'Return ONLY JSON: {"decision":"local"|"regular","reason":"short reason"}. User prompt:\n{{prompt}}';

export const PRIVACY_KEYS = [
  'privacy_routing_target',
  'privacy_routing_model_id',
  'privacy_detection_method',
  'privacy_vector_db_type',
  'privacy_vector_db_api_key',
  'privacy_vector_db_index',
  'privacy_vector_db_namespace',
  'privacy_vector_db_host',
  'privacy_vector_db_region',
  'privacy_embedding_model',
  'privacy_judge_model_id',
  'privacy_judge_prompt_template',
] as const;
export type PrivacyKey = (typeof PRIVACY_KEYS)[number];

function initialPrivacyForm(): Record<PrivacyKey, string> {
  return {
    privacy_routing_target: 'local',
    privacy_routing_model_id: '',
    privacy_detection_method: 'knowledge_base',
    privacy_vector_db_type: 'pinecone_cloud',
    privacy_vector_db_api_key: '',
    privacy_vector_db_index: '',
    privacy_vector_db_namespace: '',
    privacy_vector_db_host: '',
    privacy_vector_db_region: '',
    privacy_embedding_model: 'default',
    privacy_judge_model_id: '',
    privacy_judge_prompt_template: DEFAULT_JUDGE_PROMPT_TEMPLATE,
  };
}

export interface CustomForm {
  provider_type: string;
  provider_name: string;
  base_url: string;
  model_name: string;
  api_key: string;
  input_cost_per_1m: string;
  output_cost_per_1m: string;
}

export function initialCustomForm(): CustomForm {
  return {
    provider_type: 'openai',
    provider_name: '',
    base_url: '',
    model_name: '',
    api_key: '',
    input_cost_per_1m: '',
    output_cost_per_1m: '',
  };
}

export function initialPreferences(): Json {
  return {
    priority: 'balanced',
    ml_weight: 0.3,
    only_free: false,
    only_local: false,
    max_cost_cents_per_request: 5000,
    model_update_interval_days: 30,
    fallback_depth: 2,
  };
}

// The user's data: everything here is dropped at sign-out (initialUserData),
// so a view that keeps lists of its own for the signed-in user adds them here.
export function initialUserData() {
  return {
    loading: false,
    loadError: '',
    // Shown above every view when the local sign-in failed after a cloud one.
    localLoginError: '',
    stats: [] as Json[],
    preferences: initialPreferences(),
    // Saves of the whole record wait for this user's own record: a save from
    // the initial values would reset every preference the view cannot show.
    preferencesLoaded: false,
    // Why the user's record could not be read; the view offers to try again.
    preferencesLoadError: '',
    preferencesSaveError: '',
    updateIntervalStatus: '',
    // The playground: the prompt survives tab switches, not the user.
    playgroundPrompt: '',
    recommendation: null as Recommendation | null,
    rankedModels: [] as RankedModelRow[],
    privacyForm: initialPrivacyForm(),
    apiKeys: [] as string[],
    localModels: [] as Json[],
    // Why the backend refused the last delete of a local model.
    localModelsError: '',
    customModels: [] as Json[],
    availableModels: [] as Json[],
    popularModel: null as Json | null,
    interactions: [] as Json[],
    ollamaModels: [] as Json[],
    // When the local runtimes' list was last read, by a probe or a data load.
    localModelsSyncedAt: '',
    // The history tab's own list (also what a training run sends).
    historyInteractions: [] as InteractionEntry[],
    // Why the last read or rating of the history failed; the list stays.
    historyError: '',
    expandedInteractionId: null as number | null,
    // The training view's state; the dashboard's training card reads it too.
    trainingStatus: null as Json | null,
    trainingBusy: false,
    trainingMessage: null as string | null,
    // The message tells of a failure, and is drawn as one.
    trainingMessageFailed: false,
    trainingCheckedAt: '',
    interactionCounts: null as InteractionCounts | null,
    trainingJobs: [] as Json[],
    modelAffinities: [] as Json[],
    providerModels: {} as Record<string, Json[]>,
    providersWithKeys: [] as string[],
    remainingUpdateCalls: 2,
    updateResetTime: '',
    lastModelUpdateAt: '',
    cloudApiKeySyncedAt: '',
    modelUpdateStatus: 'idle',
    modelUpdateMessage: '',
    apiKeyExpiresAt: null as string | null,
    apiKeyDaysLeft: null as number | null,
    apiKeyExpired: false,
    // The custom-endpoint card: the form and its last probe.
    customForm: initialCustomForm(),
    customValidation: null as KeyValidation | null,
    customLatencyMs: null as number | null,
    customFormError: '',
    customSaving: false,
    customModelsLoading: false,
    // The provider-key card's form; typed keys go with the user who typed them.
    keyProvider: 'openai',
    keyInput: '',
    keyValidation: null as KeyValidation | null,
    keyValidating: false,
    // Why the backend refused the last write of a key.
    keyFormError: '',
    editingKeyProvider: null as string | null,
    editKeyInput: '',
    revealedKeys: {} as Record<string, boolean>,
    expandedKeyProvider: null as string | null,
    accountPanelOpen: false,
    accountNotice: '',
    // The error reporter panel: a copy of the collector's buffer taken at each
    // refresh, the ticked record ids, and the one record whose stack shows.
    errorLogRecords: [] as ErrorLogRecord[],
    errorLogSelection: [] as string[],
    errorLogShownStack: null as string | null,
    // Why the last send left records unsent.
    errorLogSendError: '',
    forgotPasswordStatus: 'idle' as 'idle' | 'sent',
    // Dashboard status cards.
    backendHealth: 'unknown' as 'unknown' | 'ok' | 'down',
    lastHealthCheck: '',
    localRuntimeState: 'unknown' as 'unknown' | 'available' | 'unavailable',
    localRuntimeStatusWord: '',
    ollamaCount: null as number | null,
    llamaCppCount: null as number | null,
  };
}

export type UserData = ReturnType<typeof initialUserData>;

export interface ConsoleState extends UserData {
  activeTab: TabId;
  authStatus: AuthStatus;
  authError: string;
  loginUsername: string;
  loginPassword: string;
  user: User | null;
  authToken: string;
  clientAuthToken: string;
  cloudPassword: string;
  // Catalogue-wide, loaded once at page start; not the user's.
  availableProviders: string[];
  // Catalogue lists the custom-endpoint card asked for, per provider, once per page.
  customProviderModels: Record<string, Json[]>;
  period: Period;
  // Bumped at every sign-in and sign-out: a reply that arrives for an older
  // session is dropped instead of showing one user's data to the next.
  session: number;
}

export function initialConsoleState(): ConsoleState {
  const authToken = readStored(AUTH_TOKEN_KEY);
  return {
    ...initialUserData(),
    activeTab: 'dashboard',
    authStatus: 'idle',
    authError: '',
    loginUsername: '',
    loginPassword: '',
    user: null,
    authToken,
    clientAuthToken: readStored(CLIENT_AUTH_TOKEN_KEY) || authToken,
    cloudPassword: '',
    availableProviders: [],
    customProviderModels: {},
    period: 'month',
    session: 0,
  };
}
