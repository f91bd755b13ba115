/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Address reports are posted to; empty (the default) turns reporting off. */
  readonly VITE_TOVELIN_REPORT_ENDPOINT?: string;
  /** Base address of the favicon service ("/s2/favicons"); empty (the default) draws letter tiles and asks nobody. */
  readonly VITE_TOVELIN_FAVICON_BASE?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
