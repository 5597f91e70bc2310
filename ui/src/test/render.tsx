// Renders page components the way the page does, inside the theme, with the widget library's
// motion off so that nothing waits for an animation.
import { render } from '@testing-library/react';
import { ConfigProvider } from 'antd';
import type { ReactElement } from 'react';
import { ThemeScope } from '../frame/theme';

export function renderInTheme(element: ReactElement) {
  return render(
    <ConfigProvider theme={{ token: { motion: false } }}>
      <ThemeScope>{element}</ThemeScope>
    </ConfigProvider>,
  );
}

// The buttons whose text is exactly `text`.
export function buttons(text: string): HTMLButtonElement[] {
  return [...document.querySelectorAll('button')].filter((b) => b.textContent?.trim() === text);
}

// The sign-in modal while it is shown, or null.
export function shownModal(): HTMLElement | null {
  const wrap = document.querySelector<HTMLElement>('.ant-modal-wrap');
  if (!wrap || wrap.style.display === 'none') return null;
  return wrap.querySelector<HTMLElement>('.ant-modal');
}
