import { invoke } from '../shell';

// Installs one engine version ("latest" or a release id). Progress arrives as "manager:progress"
// events and success as "engine:installed"; the answer or the failure only goes to the console.
// Never fails itself.
export async function installEngine(id: string): Promise<void> {
  try {
    const answer = await invoke('engine_install', { id });
    console.log('Ответ сервера:', answer);
  } catch (error) {
    console.error('Ошибка получения версии:', error);
  }
}
