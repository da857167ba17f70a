import { defineConfig } from 'vitest/config';

// Date rules run once per time zone: files named *.tz.test.ts, under UTC, a zone ahead of it
// and one behind it (with daylight saving).
export const TEST_ZONES = ['UTC', 'Asia/Tokyo', 'America/Los_Angeles'];

export default defineConfig({
  test: {
    projects: [
      { test: { name: 'unit', include: ['src/**/*.test.{ts,tsx}'], exclude: ['src/**/*.tz.test.ts', '**/node_modules/**'] } },
      ...TEST_ZONES.map((zone) => ({ test: { name: `tz ${zone}`, include: ['src/**/*.tz.test.ts'], env: { TZ: zone } } })),
    ],
  },
});
