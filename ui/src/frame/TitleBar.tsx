import { Button, Flex, theme } from 'antd';
import { Minus, X } from 'lucide-react';
import { useMemo } from 'react';
import { getCurrentWindow, type ShellWindow } from '../shell';
import { useAuth } from './auth';
import { UserMenu } from './UserMenu';

const iconProps = { size: 16, color: '#ffffff', strokeWidth: 1 } as const;

// The window holding the page; outside the shell there is none and the buttons do nothing.
function currentWindow(): ShellWindow | null {
  try {
    return getCurrentWindow();
  } catch {
    console.log('Not running inside the Nuvo Manager shell: the window buttons do nothing');
    return null;
  }
}

// The window's own title bar. Its bare background carries the drag region; the logo, the heading
// and the buttons do not, so a press on them never moves the window. The window has no other
// frame: while the sign-in modal is open the bar stands above its mask, so that a signed-out user
// can still move, minimise and close the window.
export function TitleBar() {
  const win = useMemo(currentWindow, []);
  const { hasToken } = useAuth();
  const { token } = theme.useToken();
  return (
    <Flex
      className="main-head"
      justify="space-between"
      align="center"
      data-drag-region="true"
      data-testid="titlebar"
      style={hasToken ? undefined : { position: 'relative', zIndex: token.zIndexPopupBase + 1 }}
    >
      <Flex align="center">
        <img src="/logo.svg" alt="Nuvo logo" draggable={false} />
        <h3 className="title"></h3>
      </Flex>
      <Flex align="center" gap={32}>
        <UserMenu />
        <Button
          type="text"
          className="btn"
          aria-label="Minimise"
          onClick={() => void win?.minimize().catch(() => {})}
        >
          <Minus {...iconProps} />
        </Button>
        <Button
          type="text"
          className="btn"
          aria-label="Close"
          onClick={() => void win?.close().catch(() => {})}
        >
          <X {...iconProps} />
        </Button>
      </Flex>
    </Flex>
  );
}
