import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeTestHost, installStorage } from '../../test/fakeHost';

// Stores read their keys when their module loads, so each test loads them afresh.
async function load() {
  vi.resetModules();
  const stores = await import('./stores');
  const agent = await import('./agentSettings');
  const panel = await import('./aiPanel');
  return { ...stores, ...agent, ...panel };
}

afterEach(() => vi.unstubAllGlobals());

describe('setting stores', () => {
  it('fall back to defaults when storage throws, and keep written values in memory', async () => {
    installStorage({}, true);
    const s = await load();
    expect([s.remindersStore.get(), s.citationStyleStore.get(), s.getAgentProvider(), s.getAgentWebAccess()]).toEqual(['true', 'APA', 'codex', true]);
    const seen = vi.fn();
    s.languageStore.subscribe(seen);
    expect(() => s.languageStore.set('de')).not.toThrow();
    expect(s.languageStore.get()).toBe('de');
    expect(seen).toHaveBeenCalledTimes(1);
    expect(() => s.setAgentModel('claude', 'm')).not.toThrow();
    expect(s.getAgentModel('claude')).toBe('m');
  });

  it.each([
    ['empty reminders read as the default', { 'oskel.reminders': '' }, (s: any) => s.remindersStore.get(), 'true'],
    ['an unknown provider reads as codex', { 'oskel.provider': 'gpt' }, (s: any) => s.getAgentProvider(), 'codex'],
    ['a known provider is kept', { 'oskel.provider': 'claude' }, (s: any) => s.getAgentProvider(), 'claude'],
    ['web access is off only for exactly "false"', { 'oskel.agentWebAccessEnabled': 'False' }, (s: any) => s.getAgentWebAccess(), true],
    ['models keep known providers with text', { 'oskel.agent.modelByProvider': '{"codex":"a","claude":" ","x":"b"}' }, (s: any) => s.getAgentModel('codex') + '|' + s.getAgentModel('claude'), 'a|undefined'],
    ['models that are not an object read as empty', { 'oskel.agent.modelByProvider': '["a"]' }, (s: any) => s.getAgentModel('codex'), undefined],
    ['the explore panel is open only for "1"', { 'oskel:ai-panel-open': 'true' }, (s: any) => s.getAiPanelOpen('explore'), false],
  ])('%s', async (_name, initial, read, expected) => {
    installStorage(initial);
    expect(read(await load())).toBe(expected);
  });

  it('migrates a stored "large" chat text size once; a later "large" stays', async () => {
    const data = installStorage({ 'oskel.chatTextSize': 'large' });
    let s = await load();
    expect(s.chatTextSizeStore.get()).toBe('default');
    expect(data.get('oskel.chatTextSize.v2')).toBe('1');
    s.chatTextSizeStore.set('large');
    s = await load();
    expect(s.chatTextSizeStore.get()).toBe('large');
  });

  it('stores only the explore panel state and notifies only real changes', async () => {
    const data = installStorage();
    const s = await load();
    s.setAiPanelOpen('explore', (open) => !open);

    s.setAiPanelOpen('explore', true);
    s.setAiPanelOpen('workspace', true);
    expect(data.get('oskel:ai-panel-open')).toBe('1');
    expect(s.getAiPanelOpen('workspace')).toBe(true);
    expect([...data.keys()]).toEqual(['oskel.chatTextSize.v2', 'oskel:ai-panel-open']);
  });
});

describe('agent settings and the engine configuration', () => {
  async function withAgent(initial: Record<string, string> = {}, engine: object = { provider: 'codex', modelByProvider: {}, webAccessEnabled: true }) {
    const data = installStorage(initial);
    const { win } = installFakeTestHost();
    const updates: unknown[] = [];
    let broadcast: (c: unknown) => void = () => {};
    win.oskel = {
      agent: {
        config: async () => engine,
        updateConfig: async (patch: unknown) => void updates.push(patch),
        onConfig: (cb: (c: unknown) => void) => ((broadcast = cb), () => {}),
      },
    };
    const s = await load();
    await Promise.resolve();
    return { s, data, updates, broadcast: (c: unknown) => broadcast(c) };
  }

  it('applies the engine configuration: absent web access means on; an equal one notifies nobody', async () => {
    const { s, data, broadcast } = await withAgent({ 'oskel.agentWebAccessEnabled': 'false', 'oskel.provider': 'claude' });
    await vi.waitFor(() => expect(s.getAgentProvider()).toBe('codex'));
    expect(s.getAgentWebAccess()).toBe(true);
    expect(data.get('oskel.agentWebAccessEnabled')).toBe('true');
    const config = vi.fn();
    const web = vi.fn();
    const stopConfig = subscribe(s, config, web);
    broadcast({ provider: 'codex', modelByProvider: { codex: '  ' } });
    expect(config).not.toHaveBeenCalled();
    expect(web).not.toHaveBeenCalled();
    broadcast({ provider: 'claude', modelByProvider: { claude: 'opus', other: 'x' }, webAccessEnabled: false });
    expect(config).toHaveBeenCalledTimes(1);
    expect(web).toHaveBeenCalledTimes(1);
    expect(data.get('oskel.agent.modelByProvider')).toBe('{"claude":"opus"}');
    stopConfig();
  });

  it('setAgentModel with a blank model removes it locally and sends null to the engine', async () => {
    const { s, data, updates } = await withAgent({ 'oskel.agent.modelByProvider': '{"codex":"a","claude":"b"}' }, { provider: 'codex', modelByProvider: { codex: 'a', claude: 'b' } });
    await Promise.resolve();
    s.setAgentModel('claude', '   ');
    expect(s.getAgentModel('claude')).toBeUndefined();
    expect(data.get('oskel.agent.modelByProvider')).toBe('{"codex":"a"}');
    expect(updates.at(-1)).toEqual({ modelByProvider: { claude: null } });
    s.setAgentProvider('claude');
    s.setAgentWebAccess(false);
    expect(updates.slice(-2)).toEqual([{ provider: 'claude' }, { webAccessEnabled: false }]);
  });
});

function subscribe(s: any, config: () => void, web: () => void): () => void {
  const a = s.subscribeAgentConfig(config);
  const b = s.subscribeAgentWebAccess(web);
  return () => (a(), b());
}
