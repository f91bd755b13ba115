import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// findBy* and waitFor wait with this deadline; the default second is too short on a loaded machine.
configure({ asyncUtilTimeout: 10000 });

afterEach(() => {
  cleanup();
});
