import { getCurrentWindow } from '../shell';

// The start page draws the frame before the page's script has loaded (index.html); its window
// buttons close and minimise the window through the bridge from the first picture on, since an
// undecorated window has no other way out. The page's own title bar replaces them.
export function wireStaticFrame(root: ParentNode): void {
  let win;
  try {
    win = getCurrentWindow();
  } catch {
    return;
  }
  const shell = win;
  root
    .querySelector('[data-window="close"]')
    ?.addEventListener('click', () => void shell.close().catch(() => {}));
  root
    .querySelector('[data-window="minimize"]')
    ?.addEventListener('click', () => void shell.minimize().catch(() => {}));
}
