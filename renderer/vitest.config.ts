import { defineConfig } from 'vitest/config';

// Date rules run once per time zone: files named *.tz.test.ts, under UTC, a zone ahead of it
// and one behind it (with daylight saving).
export const TEST_ZONES = ['UTC', 'Asia/Tokyo', 'America/Los_Angeles'];

// Tests check results, not speed (benches do that): some parse whole PDFs or long texts, and a
// busy machine must not turn them into failures.
const TIMEOUTS = { testTimeout: 60_000, hookTimeout: 60_000 };

export default defineConfig({
  test: {
    projects: [
      { test: { name: 'unit', include: ['src/**/*.test.{ts,tsx}'], exclude: ['src/**/*.tz.test.ts', '**/node_modules/**'], ...TIMEOUTS } },
      ...TEST_ZONES.map((zone) => ({ test: { name: `tz ${zone}`, include: ['src/**/*.tz.test.ts'], env: { TZ: zone }, ...TIMEOUTS } })),
    ],
  },
});
