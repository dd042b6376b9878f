import { defineConfig } from "vite";

// The page is built into the build folder (the build gives its own with
// --outDir) and embedded into the program: one script bundle, one style sheet,
// four font files, nothing else.
export default defineConfig({
  root: "web",
  publicDir: false,
  base: "/",
  build: {
    outDir: "../build/page",
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      output: {
        assetFileNames: (info) => {
          const name = (info.names?.[0] ?? info.name ?? "asset").replace(/-(400|wght)-normal/, "");
          return `assets/${name.replace(/\.[^.]+$/, "")}-[hash][extname]`;
        },
      },
    },
  },
});
