export * from './stores';
export * from './agentSettings';
export * from './aiPanel';
export { useSettingValue, useSettingFlag } from './useStore';
export * from './profile';
