// Fixed when the front end is built; they match the back end's build constants.
export const BUILD_STAMP = "linux-release-1113-1102";
export const RELEASE = `tovelin-desktop@${BUILD_STAMP}`;
export const ENVIRONMENT = "beta";
export const MAX_BREADCRUMBS = 50;

/** The error-reporting endpoint; empty unless configured at build time, which keeps reporting off. */
export const REPORT_ENDPOINT: string = import.meta.env.VITE_TOVELIN_REPORT_ENDPOINT ?? "";
