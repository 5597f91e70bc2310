import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { type NewsAction, type NewsItem, newsActionLabel, newsActions, newsItems, newsTags, runNewsAction, shownAction } from './news';

afterEach(() => vi.restoreAllMocks());

const action = (fields: Partial<NewsAction>): NewsAction => ({ type: 'button', action: '', ...fields });
const version = { id: 'engine-1.4.0', title: '1.4.0' };

describe('newsActionLabel', () => {
  it.each<[string, Partial<NewsAction>, string]>([
    ['the label wins', { action: 'engine::install', label: 'Install now', version }, 'Install now'],
    ['the label wins for any action', { action: 'whatever', label: 'Go' }, 'Go'],
    ['an install says "Get " and the version', { action: 'engine::install', label: '', version }, 'Get 1.4.0'],
    ['an install without a version', { action: 'engine::install', label: null, version: null }, 'Get'],
    ['an upgrade without a label', { action: 'manager::upgrade' }, 'Open'],
    ['a link without a label', { type: 'link', url: 'https://x.test/' }, 'Open'],
  ])('%s', (_, fields, label) => {
    expect(newsActionLabel(action(fields))).toBe(label);
  });
});

describe('shownAction', () => {
  it.each<[string, Partial<NewsAction>, ReturnType<typeof shownAction>]>([
    ['a button with its kind', { style: 'dashed' }, { as: 'button', kind: 'dashed' }],
    ['a button without a style', { style: null }, { as: 'button', kind: undefined }],
    ['a button with an unknown style', { style: 'shiny' }, { as: 'button', kind: undefined }],
    ['a link with a url', { type: 'link', url: 'https://x.test/' }, { as: 'link', url: 'https://x.test/' }],
    ['a link without a url', { type: 'link', url: null }, null],
    ['a link with an empty url', { type: 'link', url: '' }, null],
    ['another type', { type: 'banner', url: 'https://x.test/' }, null],
  ])('%s', (_, fields, shown) => {
    expect(shownAction(action(fields))).toEqual(shown);
  });
});

describe('runNewsAction', () => {
  it.each<[string, Partial<NewsAction>, Array<[string, unknown]>]>([
    ['an install with a version id', { action: 'engine::install', version }, [['engine_install', { id: 'engine-1.4.0' }]]],
    ['an install without a version', { action: 'engine::install', version: null }, []],
    ['an install with an empty id', { action: 'engine::install', version: { id: '', title: 'x' } }, []],
    ['an upgrade', { action: 'manager::upgrade' }, [['upgrade_manager', {}]]],
    ['an unknown action', { action: 'plugin::open' }, []],
  ])('%s', async (_, fields, calls) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const shell = installFakeShell({ engine_install: 'Engine установлен: /e', upgrade_manager: 'ok' });
    runNewsAction(action(fields));
    runNewsAction(action(fields));
    // Nothing guards a second click: each starts the call again.
    await vi.waitFor(() => expect(shell.log).toEqual([...calls, ...calls]));
    if (calls.length) await vi.waitFor(() => expect(log).toHaveBeenCalledTimes(2));
  });

  it('writes the upgrade answer to the console', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    installFakeShell({ upgrade_manager: 'Manager is up to date' });
    runNewsAction(action({ action: 'manager::upgrade' }));
    await vi.waitFor(() => expect(log).toHaveBeenCalledWith('Ответ сервера:', 'Manager is up to date'));
  });
});

describe('reading the news defensively', () => {
  const good = { type: 'link', action: '', url: 'https://x.test/' };
  it.each<[string, unknown, number]>([
    ['a list of records', [{ id: 1 }, { id: 2 }], 2],
    ['entries that are not records are skipped', [null, 5, 'x', [], { id: 3 }], 1],
    ['an answer that is not a list', { id: 1 }, 0],
    ['null', null, 0],
  ])('newsItems: %s', (_, answer, count) => {
    expect(newsItems(answer)).toHaveLength(count);
  });

  it.each<[string, unknown, unknown[]]>([
    ['actions that are not records are skipped', [null, 5, good, 'open'], [good]],
    ['actions that are not a list', { 0: good }, []],
    ['no actions', undefined, []],
  ])('newsActions: %s', (_, actions, kept) => {
    expect(newsActions({ actions } as unknown as NewsItem)).toEqual(kept);
  });

  it('newsTags keeps only texts', () => {
    expect(newsTags({ tags: ['engine', null, { a: 1 }, 'beta'] } as unknown as NewsItem)).toEqual(['engine', 'beta']);
  });
});
