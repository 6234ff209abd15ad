/// <reference types="vite/client" />

interface ImportMetaEnv {
  // The cloud account service outside the desktop program; empty for none.
  readonly VITE_CLOUD_API_BASE?: string;
  // The product documentation the dashboard's banner links to; empty for none.
  readonly VITE_DOCS_URL?: string;
}
