import { describe, expect, it } from 'vitest';
import frameCss from './frame.css?raw';
import { cssVariables, theme } from './theme';

describe('cssVariables', () => {
  it.each([
    [{}, {}],
    [{ pageBackground: '#141414' }, { '--page-background': '#141414' }],
    [{ titleBarHeight: '40px', a: 'x' }, { '--title-bar-height': '40px', '--a': 'x' }],
  ])('maps %o to %o', (input, expected) => {
    expect(cssVariables(input)).toEqual(expected);
  });

  it('defines every custom property the frame stylesheet reads', () => {
    const read = new Set([...frameCss.matchAll(/var\((--[a-z-]+)\)/g)].map((m) => m[1]));
    expect(read.size).toBeGreaterThan(0);
    const defined = Object.keys(cssVariables(theme));
    for (const name of read) {
      expect(defined).toContain(name);
    }
  });
});
