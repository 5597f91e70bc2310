import type { CSSProperties } from 'react';
import { cssVariables, theme } from './theme';

// The outermost layer of the page: the full-window dark ground and the window's own title bar.
export function Frame() {
  const style = cssVariables(theme) as CSSProperties;
  return (
    <div className="frame" data-testid="frame" id="frame" style={style}>
      <header className="titlebar" data-testid="titlebar" id="titlebar">
        <img className="titlebar-logo" src="/logo.svg" alt="" height={24} />
        <span className="titlebar-title">Nuvo Manager</span>
      </header>
    </div>
  );
}
