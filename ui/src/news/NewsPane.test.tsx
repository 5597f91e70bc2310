import { act, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeShell, rejected } from '../test/fakeShell';
import { buttons, renderInTheme } from '../test/render';
import type { NewsItem } from './news';
import { NewsPane } from './NewsPane';

afterEach(() => vi.restoreAllMocks());

const item = (id: number, fields: Partial<NewsItem> = {}): NewsItem => ({
  id,
  image: `https://pictures.test/${id}.png`,
  tags: ['engine', 'release'],
  title: `Title ${id}`,
  description: `About ${id}`,
  actions: [],
  ...fields,
});

const emptyText = () => document.querySelector('.main-news-list .ant-empty-description')?.textContent;
const cards = () => [...document.querySelectorAll('.main-news-card')];

describe('NewsPane', () => {
  it('shows three placeholder cards while loading, then the cards in order', async () => {
    const news = deferred<NewsItem[]>();
    const shell = installFakeShell({ get_news: () => news.promise });
    renderInTheme(<NewsPane />);
    expect(screen.getAllByTestId('news-placeholder')).toHaveLength(3);
    expect(document.querySelectorAll('.ant-skeleton-active').length).toBeGreaterThanOrEqual(3);
    await act(async () => news.resolve([item(2), item(1, { title: '<b>bold</b> & <img src=x onerror=alert(1)>' })]));
    expect(screen.queryAllByTestId('news-placeholder')).toHaveLength(0);
    const [first, second] = cards();
    expect(first.querySelector('img')).toHaveAttribute('src', 'https://pictures.test/2.png');
    expect(first.querySelector('img')).toHaveAttribute('alt', 'Title 2');
    expect([...first.querySelectorAll('.main-news-card-tags span')].map((s) => s.textContent)).toEqual([
      'engine',
      'release',
    ]);
    expect(first.querySelector('h4.main-news-card-title')).toHaveTextContent('Title 2');
    expect(first.querySelector('.main-news-card-content > p:not(.main-news-card-tags)')).toHaveTextContent('About 2');
    // Markup is shown as written, never interpreted.
    const title = second.querySelector('.main-news-card-title')!;
    expect(title.textContent).toBe('<b>bold</b> & <img src=x onerror=alert(1)>');
    expect(title.children).toHaveLength(0);
    expect(second.querySelector('img')).toHaveAttribute('alt', '<b>bold</b> & <img src=x onerror=alert(1)>');
    expect(shell.calls('get_news')).toHaveLength(1);
  });

  it.each<[string, unknown]>([
    ['an empty list', []],
    ['an answer that is not a list', null],
  ])('shows "No data" for %s', async (_, answer) => {
    installFakeShell({ get_news: answer });
    renderInTheme(<NewsPane />);
    await waitFor(() => expect(emptyText()).toBe('No data'));
    expect(cards()).toHaveLength(0);
  });

  it('draws the records among malformed entries and actions, skipping the rest', async () => {
    installFakeShell({
      get_news: [
        null,
        item(1, {
          actions: [null, 7, { type: 'button', action: 'x', label: 'Go' }] as unknown as NewsItem['actions'],
          tags: ['engine', null] as unknown as string[],
        }),
        'news',
        item(2, { actions: null as unknown as NewsItem['actions'] }),
      ],
    });
    renderInTheme(<NewsPane />);
    await waitFor(() => expect(cards()).toHaveLength(2));
    const [first, second] = cards();
    expect([...first.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Go']);
    expect([...first.querySelectorAll('.main-news-card-tags span')].map((s) => s.textContent)).toEqual(['engine']);
    expect(second.querySelectorAll('button')).toHaveLength(0);
  });

  it('shows "No data" and writes the error when get_news fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    installFakeShell({ get_news: rejected('error sending request') });
    renderInTheme(<NewsPane />);
    await waitFor(() => expect(emptyText()).toBe('No data'));
    expect(errors).toHaveBeenCalledWith('Ошибка загрузки новостей:', 'error sending request');
  });

  it('shows the actions it knows, in order, and runs them', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const shell = installFakeShell({
      get_news: [
        item(1, {
          actions: [
            { type: 'button', action: 'engine::install', style: 'primary', version: { id: 'e-1.5', title: '1.5' } },
            { type: 'link', action: '', label: 'Read', url: 'https://news.test/1' },
            { type: 'link', action: '', label: 'No url', url: null },
            { type: 'banner', action: 'manager::upgrade', label: 'Unknown type' },
            { type: 'button', action: 'manager::upgrade', label: 'Update', style: 'dashed' },
            { type: 'button', action: 'plugin::open', label: 'Does nothing' },
          ],
        }),
      ],
      engine_install: 'Engine установлен: /e',
      upgrade_manager: null,
      'plugin:opener|open_url': null,
    });
    renderInTheme(<NewsPane />);
    await waitFor(() => expect(cards()).toHaveLength(1));
    const shown = [...cards()[0].querySelectorAll('button')];
    expect(shown.map((b) => b.textContent)).toEqual(['Get 1.5', 'Read', 'Update', 'Does nothing']);
    expect(shown.map((b) => b.className.match(/ant-btn-(primary|link|dashed|default)/)?.[1])).toEqual([
      'primary',
      'link',
      'dashed',
      'default',
    ]);
    act(() => {
      buttons('Get 1.5')[0].click();
      buttons('Get 1.5')[0].click();
      buttons('Read')[0].click();
      buttons('Update')[0].click();
      buttons('Does nothing')[0].click();
    });
    await waitFor(() =>
      expect(shell.log.filter(([c]) => c !== 'get_news')).toEqual([
        ['engine_install', { id: 'e-1.5' }],
        ['engine_install', { id: 'e-1.5' }],
        ['plugin:opener|open_url', { url: 'https://news.test/1' }],
        ['upgrade_manager', {}],
      ]),
    );
    // No button is held while its call runs.
    expect(shown.every((b) => !b.disabled)).toBe(true);
  });
});
