import { describe, expect, it } from 'vitest';
import news from './news/news.css?raw';
import personalisation from './personalisation/personalisation.css?raw';
import plugins from './plugins/plugins.css?raw';

// Every selector of a style sheet, comments left out.
function selectors(sheet: string): string[] {
  const text = sheet.replace(/\/\*[\s\S]*?\*\//g, '');
  return [...text.matchAll(/([^{}]+)\{[^{}]*\}/g)].flatMap((m) => m[1].split(',').map((s) => s.trim()));
}

// Two rules of equal weight from two regions must never meet on one element, whatever order the
// sheets come in: each region's rules start at the region's own box.
describe("each region's style sheet", () => {
  it.each<[string, string, string[]]>([
    ['news', news, ['.main-content ']],
    ['personalisation', personalisation, ['.main-personalisation-tabs ', '.personalisation-select-dropdown ']],
    ['plugins', plugins, ['.main-plugins ', '.plugin-drawer ']],
  ])('%s reaches only its own boxes', (_, sheet, scopes) => {
    const found = selectors(sheet);
    expect(found.length).toBeGreaterThan(0);
    expect(found.filter((s) => !scopes.some((scope) => s.startsWith(scope)))).toEqual([]);
  });
});
