/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// A shared chunk is named after one of its modules, so the command wrappers of ipc/home.ts would
// ship as "home-*.js" in every view's first load, as if the view loaded Home. Chunks made only of
// command wrappers say so in their name.
export function chunkFileName(chunk: { name: string; moduleIds: string[] }): string {
  const ipcOnly = chunk.moduleIds.length > 0 && chunk.moduleIds.every((id) => /[\\/]src[\\/]ipc[\\/]/.test(id));
  return ipcOnly ? "assets/ipc-[name]-[hash].js" : "assets/[name]-[hash].js";
}

// The bundle is embedded in the binary and served from the app scheme, so every
// asset path must be relative to index.html.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    rolldownOptions: {
      output: {
        chunkFileNames: chunkFileName,
        // React is the same for every view and changes only with its version: one chunk of its
        // own keeps the entry to the frame's own code.
        codeSplitting: {
          groups: [{ name: "react", test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/ }],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    restoreMocks: true,
    // Deadlines, not expectations of speed: on a loaded machine rendering a screen in jsdom can take
    // seconds, and a test that waits must not fail for that alone.
    testTimeout: 30000,
  },
});
