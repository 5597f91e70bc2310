import { act, render, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { settings } from '../settings';
import { deferred, installFakeShell, rejected } from '../test/fakeShell';
import { Footer } from './Footer';

describe('Footer', () => {
  it('reads "Version: " alone until the version answers', async () => {
    const version = deferred<string>();
    installFakeShell({ 'plugin:app|version': () => version.promise });
    const { container } = render(<Footer />);
    const footer = container.querySelector('.powered-by')!;
    expect(footer.textContent).toBe('Version:  |  Powered by Vantoro');
    await act(async () => version.resolve('0.2.4'));
    expect(footer.textContent).toBe('Version: 0.2.4 |  Powered by Vantoro');
  });

  it('stays without a version when the query fails', async () => {
    const shell = installFakeShell({ 'plugin:app|version': rejected('Command plugin:app|version not allowed by ACL') });
    const { container } = render(<Footer />);
    await waitFor(() => expect(shell.calls('plugin:app|version')).toHaveLength(1));
    await act(async () => {});
    expect(container.querySelector('.powered-by')!.textContent).toBe('Version:  |  Powered by Vantoro');
  });

  it('opens the maker web site from a link without a target address', async () => {
    const shell = installFakeShell({ 'plugin:app|version': '0.2.4', 'plugin:opener|open_url': rejected('no browser') });
    const { container } = render(<Footer />);
    const link = container.querySelector('a')!;
    expect(link).toHaveTextContent('Vantoro');
    expect(link.hasAttribute('href')).toBe(false);
    act(() => link.click());
    await waitFor(() => expect(shell.calls('plugin:opener|open_url')).toEqual([{ url: settings.makerSite }]));
  });
});
