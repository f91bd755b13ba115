import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { Reporter } from "../reporting/reporter";
import { ReporterProvider } from "../reporting/ReporterContext";
import { recordingTransport } from "./fakeShell";

/** Renders under a started reporter whose events are kept in `sent`. */
export function renderWithReporter(ui: ReactElement) {
  const { sent, transport } = recordingTransport();
  const reporter = new Reporter(transport);
  reporter.client.start({ release: "test", environment: "test", maxBreadcrumbs: 50 });
  const result = render(<ReporterProvider reporter={reporter}>{ui}</ReporterProvider>);
  return { ...result, reporter, sent };
}
