import { invoke } from '../shell';

export const LOAD_FAILED = 'Ошибка загрузки конфигурации';

export interface ConfigData {
  schema: string;
  config: string;
}

export interface LoadedConfig {
  schema?: unknown;
  config?: unknown;
}

// get_config_data with its two texts parsed, each kept as soon as it parses. A failed call or a
// text that does not parse goes to the console; what parsed so far is still answered.
export async function loadConfig(): Promise<LoadedConfig> {
  const loaded: LoadedConfig = {};
  try {
    const data = await invoke<ConfigData>('get_config_data');
    loaded.schema = JSON.parse(data.schema);
    loaded.config = JSON.parse(data.config);
  } catch (error) {
    console.error(`${LOAD_FAILED}:`, error);
  }
  return loaded;
}

// The form is built only from two values that are there and truthy (not null, false, zero or an
// empty text).
export function canShowForm(loaded: LoadedConfig): boolean {
  return Boolean(loaded.schema) && Boolean(loaded.config);
}
