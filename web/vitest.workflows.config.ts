import { defineConfig } from 'vitest/config';

// The checks of the GitHub Actions workflows (scripts/suites/72-workflows.sh), in Node.
// @actions/workflow-parser imports its schema as JSON without an import attribute, which only a
// bundler resolves: Vite takes the package in and transforms it instead of leaving it to Node.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['ci/**/*.test.ts'],
    server: { deps: { inline: ['@actions/workflow-parser'] } },
  },
});
