import { createContext, useContext, type ReactNode } from "react";
import type { Reporter } from "./reporter";

const ReporterContext = createContext<Reporter | null>(null);

export function ReporterProvider({ reporter, children }: { reporter: Reporter; children: ReactNode }) {
  return <ReporterContext.Provider value={reporter}>{children}</ReporterContext.Provider>;
}

/** The page's reporter; every view is mounted under a provider by the page start. */
export function useReporter(): Reporter {
  const reporter = useContext(ReporterContext);
  if (!reporter) throw new Error("useReporter outside ReporterProvider");
  return reporter;
}
