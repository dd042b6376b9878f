// The page's lint: typescript-eslint's recommended rules with type information,
// over the page's source, its unit tests and the build configuration; the
// browser tests and the page benchmark (plain JavaScript run by Node) get
// ESLint's own recommended rules.
import eslint from "@eslint/js";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["build*/", "node_modules/", "third_party/"] },
  eslint.configs.recommended,
  {
    files: ["**/*.ts"],
    extends: [tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    rules: {
      // A failed command rejects with its plain error text, which the page
      // shows unchanged: rejections and throws carry strings on purpose.
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      "@typescript-eslint/only-throw-error": "off",
      // A transport's methods are async so that a throw inside one becomes a
      // rejection of its promise, whether or not it awaits anything.
      "@typescript-eslint/require-await": "off",
      // A parameter that must be there for the signature but is not read is
      // named with a leading underscore.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    // Mocks are checked as values: expect(bridge.invoke).toHaveBeenCalled…
    files: ["tests/page/unit/**/*.ts"],
    rules: { "@typescript-eslint/unbound-method": "off" },
  },
  {
    files: ["**/*.mjs"],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // Their functions given to page.evaluate run in the browser.
    files: ["tests/page/e2e/**/*.mjs", "tests/bench/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
