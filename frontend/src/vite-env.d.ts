/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Address reports are posted to; empty (the default) turns reporting off. */
  readonly VITE_TOVELIN_REPORT_ENDPOINT?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
