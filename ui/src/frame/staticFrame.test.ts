import { afterEach, describe, expect, it } from 'vitest';
import startPage from '../../index.html?raw';
import { installFakeShell } from '../test/fakeShell';
import { wireStaticFrame } from './staticFrame';

// The start page's own markup, as the web view gets it before any script has run.
function showStartPage() {
  document.body.innerHTML = new DOMParser().parseFromString(startPage, 'text/html').body.innerHTML;
}

const button = (label: string) => document.querySelector<HTMLButtonElement>(`#root button[aria-label="${label}"]`)!;

afterEach(() => {
  document.body.innerHTML = '';
});

describe("the start page's title bar, before the page's script", () => {
  it.each([
    ['Close', 'plugin:window|close'],
    ['Minimise', 'plugin:window|minimize'],
  ])('%s calls %s for its own window', async (label, command) => {
    showStartPage();
    const shell = installFakeShell({ [command]: null }, 'main');
    wireStaticFrame(document);
    button(label).click();
    await Promise.resolve();
    expect(shell.log).toEqual([[command, { label: 'main' }]]);
  });

  it('is drawn inside the element the page renders into, with no script of its own', () => {
    showStartPage();
    expect(document.querySelectorAll('#root .static-frame .static-head img[src="/logo.svg"]')).toHaveLength(1);
    expect(document.querySelectorAll('#root .static-box')).toHaveLength(3);
    expect(startPage).not.toMatch(/<script(?![^>]*\bsrc=)/);
    expect(startPage).not.toMatch(/\son[a-z]+=/);
  });

  it('does nothing outside the shell', () => {
    showStartPage();
    expect(() => wireStaticFrame(document)).not.toThrow();
    expect(() => button('Close').click()).not.toThrow();
  });
});
