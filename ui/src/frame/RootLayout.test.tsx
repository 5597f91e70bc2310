import { screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { renderInTheme } from '../test/render';
import { AuthProvider } from './auth';
import { RootLayout } from './RootLayout';

describe('RootLayout', () => {
  it('lays the regions out in their boxes, the drag region on the layout and the title bar only', () => {
    installFakeShell({
      has_access_token: false,
      'plugin:app|version': '0.2.4',
      get_installed_plugins: [],
      get_marketplace_plugins: [],
    });
    const { container } = renderInTheme(
      <AuthProvider>
        <RootLayout>
          <div data-testid="left" />
        </RootLayout>
      </AuthProvider>,
    );
    const layout = container.querySelector('.root-layout')!;
    expect(layout).toHaveAttribute('data-drag-region', 'true');
    expect(screen.getByTestId('titlebar')).toHaveAttribute('data-drag-region', 'true');
    const dragRegions = [...container.querySelectorAll('[data-drag-region]')];
    expect(dragRegions).toEqual([layout, screen.getByTestId('titlebar')]);

    // 16 and 8 of 24 columns: the content on the left; devices, plugins and the footer on the right.
    const left = screen.getByTestId('left').closest('.ant-col')!;
    expect(left).toHaveClass('ant-col-16');
    const right = left.nextElementSibling!;
    expect(right).toHaveClass('ant-col-8');
    const stack = right.firstElementChild!;
    expect([...stack.children].map((c) => c.className)).toEqual([
      'main-devices',
      'main-plugins',
      'powered-by',
    ]);
  });

});
