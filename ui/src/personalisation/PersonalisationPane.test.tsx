import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ContentTabs } from '../news/ContentTabs';
import { type Answer, deferred, installFakeShell, rejected } from '../test/fakeShell';
import { renderInTheme } from '../test/render';
import { PersonalisationPane } from './PersonalisationPane';

afterEach(() => vi.restoreAllMocks());

const tab = (label: string) =>
  [...document.querySelectorAll<HTMLElement>('.ant-tabs-tab')].find((t) => t.textContent === label)!;
const open = (label: string) => act(() => tab(label).querySelector<HTMLElement>('.ant-tabs-tab-btn')!.click());
const shownPane = (tabs: string) =>
  document.querySelector(`.${tabs} > .ant-tabs-body-holder .ant-tabs-content-active`) as HTMLElement;

const configData = {
  schema: JSON.stringify({ engine: { threads: { field: 'input[number]', label: 'Threads' } } }),
  config: JSON.stringify({ engine: { threads: 4 } }),
};

describe('ContentTabs', () => {
  it('makes each pane on first open and keeps it, values and all', async () => {
    const shell = installFakeShell({ get_news: [], get_config_data: configData });
    renderInTheme(<ContentTabs />);
    const box = document.querySelector('.main-content')!;
    expect(box.firstElementChild).toHaveClass('main-content-head-tabs', 'ant-tabs-card');
    expect([...box.querySelectorAll('.main-content-head-tabs > .ant-tabs-nav .ant-tabs-tab')].map((t) => [
      t.getAttribute('data-node-key'),
      t.textContent,
    ])).toEqual([
      ['whats-news', 'Whats news?'],
      ['personalisation', 'Personalisation'],
    ]);
    expect(tab('Whats news?')).toHaveClass('ant-tabs-tab-active');
    await waitFor(() => expect(shell.calls('get_news')).toHaveLength(1));
    // Nothing of the personalisation pane exists before its tab opens.
    expect(shell.calls('get_config_data')).toHaveLength(0);
    expect(document.querySelector('.main-personalisation-tabs')).toBeNull();

    open('Personalisation');
    await waitFor(() => expect(shell.calls('get_config_data')).toHaveLength(1));
    expect(tab('Acquaintance')).toHaveClass('ant-tabs-tab-active');
    fireEvent.change(screen.getByLabelText('How should Nuvo address you?'), { target: { value: 'Mira' } });
    open('Configuration');
    await waitFor(() => expect(screen.getByLabelText('Threads')).toHaveValue('4'));
    fireEvent.change(screen.getByLabelText('Threads'), { target: { value: '6' } });

    open('Whats news?');
    open('Personalisation');
    open('Acquaintance');
    expect(screen.getByLabelText('How should Nuvo address you?')).toHaveValue('Mira');
    open('Configuration');
    expect(screen.getByLabelText('Threads')).toHaveValue('6');
    expect(shell.calls('get_news')).toHaveLength(1);
    expect(shell.calls('get_config_data')).toHaveLength(1);
  });
});

describe('PersonalisationPane', () => {
  it('lays out the acquaintance form', () => {
    installFakeShell({ get_config_data: () => deferred().promise });
    renderInTheme(<PersonalisationPane />);
    const tabs = document.querySelector('.main-personalisation-tabs > .personalisation-content-tabs')!;
    expect(tabs).toHaveClass('ant-tabs-left');
    const form = shownPane('personalisation-content-tabs').querySelector('form')!;
    expect(form).toHaveClass('ant-form-vertical');
    expect(form).toHaveAttribute('autocomplete', 'off');
    const labels = [...form.querySelectorAll('label')].map((l) => l.textContent);
    expect(labels).toEqual([
      'How should Nuvo address you?',
      'What do you do for a living?',
      'What characteristics should Nuvo have?',
      'Anything else Nuvo should know about you?',
    ]);
    const address = screen.getByLabelText('How should Nuvo address you?');
    const profession = screen.getByLabelText('What do you do for a living?');
    expect(address).toHaveAttribute('id', 'acquaintance_address');
    expect(profession).toHaveAttribute('id', 'acquaintance_profession');
    // Side by side, 10 px apart.
    const row = address.closest('.ant-form-item')!.parentElement!;
    expect(row).toBe(profession.closest('.ant-form-item')!.parentElement);
    expect(row).toHaveClass('ant-flex');
    expect(getComputedStyle(row).gap).toBe('10px');
    // Each takes half of what is left.
    for (const input of [address, profession]) expect(input.closest('.ant-form-item')).toHaveStyle({ flex: '1' });
    for (const name of ['character', 'data']) {
      const box = form.querySelector(`#acquaintance_${name}`)!;
      expect(box.tagName).toBe('TEXTAREA');
      expect(box).toHaveAttribute('rows', '5');
    }
    expect(form.querySelector('button')).toBeNull();
  });

  const failure = 'Ошибка загрузки конфигурации';
  it.each<[string, Answer, unknown[] | null]>([
    ['a failed call', rejected('Access token not found'), [`${failure}:`, 'Access token not found']],
    ['a schema that does not parse', { schema: '{', config: '{}' }, [`${failure}:`, expect.any(SyntaxError)]],
    ['a configuration that does not parse', { schema: '{}', config: 'nope' }, [`${failure}:`, expect.any(SyntaxError)]],
    ['a schema that parses to null', { schema: 'null', config: '{}' }, null],
    ['a configuration that parses to false', { schema: '{}', config: 'false' }, null],
    ['zero', { schema: '0', config: '{}' }, null],
    ['an empty text', { schema: '{}', config: '""' }, null],
  ])('shows the failure text for %s', async (_, answer, consoleLine) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    installFakeShell({ get_config_data: answer });
    renderInTheme(<PersonalisationPane />);
    open('Configuration');
    await waitFor(() => expect(shownPane('personalisation-content-tabs')).toHaveTextContent(failure));
    expect(shownPane('personalisation-content-tabs').textContent).toBe(failure);
    if (consoleLine) expect(errors).toHaveBeenCalledWith(...consoleLine);
    // (jsdom's own complaints about the widget library's styles are not ours.)
    else expect(errors.mock.calls.filter(([first]) => String(first).startsWith(failure))).toEqual([]);
  });

  it('shows nine placeholder rows while loading, then the form', async () => {
    const data = deferred();
    installFakeShell({ get_config_data: () => data.promise });
    renderInTheme(<PersonalisationPane />);
    open('Configuration');
    const placeholders = screen.getByTestId('config-placeholders');
    expect(placeholders.children).toHaveLength(9);
    expect(placeholders.querySelectorAll('.ant-divider')).toHaveLength(9);
    expect(placeholders.querySelectorAll('.ant-skeleton-active')).toHaveLength(18);
    await act(async () => data.resolve({ schema: '{}', config: '{}' }));
    expect(screen.queryByTestId('config-placeholders')).toBeNull();
    expect(shownPane('personalisation-content-tabs').querySelector('button')).toHaveTextContent('Сохранить');
  });
});
