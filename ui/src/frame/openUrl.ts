import { openUrl as shellOpenUrl } from '../shell';

// Opens a URL in the default browser through the shell's opener; resolves when the shell has
// handed it on, rejects with the shell's error text.
export function openUrl(url: string): Promise<void> {
  return shellOpenUrl(url);
}
