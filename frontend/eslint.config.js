// The front end's lint.
// - No module may reach itself through its imports (a cycle makes what a module sees at load time
//   depend on which module loaded first). Type-only imports are erased by the compiler and are not
//   counted.
// - typescript-eslint's recommended rules. The type-checked set is left out for now: on this code it
//   takes minutes per run, and a third of what it reports is the bridge's deliberate rejection with
//   plain strings (screens show the back end's message as it is).
// - The two rules of hooks: hooks are called in the same order on every render, and an effect names
//   everything it reads.
// - Layers: views/ sit on components/, hooks/, domain/ and ipc/ (and media/, reporting/), which
//   import nothing from views/; only the frame's router names the views. What two views share
//   moves down into one of those folders.
// - A page builds only the schemas of the commands it calls: source files import each command
//   module itself, never ipc/index.ts (which pulls in every module's schemas), and the checks use
//   zod's functional build ("zod/mini", about a third of the script of the chained one). Tests may use the
//   index.
import importPlugin from "eslint-plugin-import";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const SOURCES = ["src/**/*.{ts,tsx}", "vite.config.ts"];

const SMALL_PAGES = [
  {
    regex: "(^|/)ipc(/index)?$",
    message: "Import the command module itself (ipc/teams, ipc/home, ...): the index builds every module's schemas.",
  },
  { regex: "^zod$", message: "Use \"zod/mini\": the chained build is three times the script for the same checks." },
];

export default [
  { ignores: ["dist/", "node_modules/", "src/ipc/generated/"] },
  ...tseslint.configs.recommended.map((config) => ({ ...config, files: SOURCES })),
  {
    files: SOURCES,
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // Unused names are the compiler's to report (noUnusedLocals, noUnusedParameters); `_`-prefixed
      // parameters there are deliberate, so the lint follows the same convention.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}", "scripts/**/*.mjs", "vite.config.ts"],
    languageOptions: {
      parser: tseslint.parser,
      ecmaVersion: "latest",
      sourceType: "module",
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    plugins: { import: importPlugin },
    settings: {
      "import/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import/resolver": { node: { extensions: [".ts", ".tsx", ".js", ".mjs"] } },
    },
    rules: {
      "import/no-cycle": ["error", { ignoreExternal: true }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: { "no-restricted-imports": ["error", { patterns: SMALL_PAGES }] },
  },
  {
    // The layer rule's patterns replace the ones above for these folders, so they repeat them.
    files: ["src/{components,hooks,domain,ipc,media,reporting}/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            ...SMALL_PAGES,
            {
              regex: "(^|/)views(/|$)",
              message: "A view is the top layer: move what is shared into components/, hooks/ or domain/.",
            },
          ],
        },
      ],
    },
  },
];
