import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';
import { pageFolders } from './src/routePaths.ts';

// Copies the built index.html into every page's folder (dashboard/index.html, ...), so the
// program's file server answers a reload of any page with the application.
function pageFolderIndexes(): Plugin {
  return {
    name: 'vernalux-page-folder-indexes',
    apply: 'build',
    writeBundle(options) {
      const outDir = options.dir ?? 'dist';
      const index = join(outDir, 'index.html');
      for (const folder of pageFolders()) {
        mkdirSync(join(outDir, folder), { recursive: true });
        copyFileSync(index, join(outDir, folder, 'index.html'));
      }
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [react(), pageFolderIndexes()],
  build: {
    outDir: 'dist',
    assetsDir: '_next/static',
    emptyOutDir: true,
    sourcemap: false,
  },
});
