import { act, fireEvent, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeShell, rejected } from '../test/fakeShell';
import { buttons, renderInTheme } from '../test/render';
import { ConfigForm } from './ConfigForm';


function showForm(schema: unknown, config: unknown, saveAnswer: unknown = null) {
  const shell = installFakeShell({ save_config: saveAnswer });
  const view = renderInTheme(<ConfigForm schema={schema} config={config} />);
  return { shell, view };
}

const submit = () => act(() => buttons('Сохранить')[0].click());

async function saved(shell: ReturnType<typeof installFakeShell>) {
  await waitFor(() => expect(shell.calls('save_config')).toHaveLength(1));
  return JSON.parse(JSON.stringify(shell.calls('save_config')[0]));
}

// The form's items in order: a field's label, or "---" for a divider.
function layout(container: HTMLElement): string[] {
  return [...container.querySelectorAll('.ant-form-item, .ant-divider')].map((e) =>
    e.classList.contains('ant-divider') ? '---' : (e.querySelector('label')?.textContent ?? '?'),
  );
}

// The control of the field labelled `label` (a direct lookup: the library's label queries are
// slow on a form this size).
function input(label: string): HTMLInputElement {
  const found = [...document.querySelectorAll('label')].find((l) => l.textContent === label);
  if (!found) throw new Error(`no field labelled ${label}`);
  return document.getElementById(found.htmlFor) as HTMLInputElement;
}

const notice = (text: string) =>
  waitFor(() =>
    expect([...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent)).toContain(text),
  );

const fieldError = (text: string) =>
  waitFor(() =>
    expect([...document.querySelectorAll('.ant-form-item-explain-error')].map((n) => n.textContent)).toContain(text),
  );

describe('ConfigForm', () => {
  it('shows groups with dividers and saves the nested object', async () => {
    const { shell, view } = showForm(
      {
        engine: { threads: { field: 'input[number]', label: 'Threads' } },
        servers: [{ host: { field: 'input[text]' } }, { host: { field: 'input[text]' } }],
        region: 'eu',
      },
      { engine: { threads: 4 }, servers: [{ host: 'a' }, { host: 'b' }], region: 'north' },
    );
    expect(layout(view.container)).toEqual([
      'Threads',
      '---',
      'region',
      '---',
      'servers.0.host',
      'servers.1.host',
      '---',
    ]);
    expect(input('Threads').value).toBe('4');
    expect(input('region').value).toBe('north');
    expect(input('Threads').closest('.ant-input-number')).toHaveStyle({ width: '100%' });
    fireEvent.change(input('Threads'), { target: { value: '8' } });
    await submit();
    expect(await saved(shell)).toEqual({
      config: { engine: { threads: 8 }, servers: [{ host: 'a' }, { host: 'b' }], region: 'north' },
    });
    await notice('Config successfully saved');
    // The values stay as edited.
    expect(input('Threads').value).toBe('8');
  });

  it('shows only the button for an empty schema and saves {}', async () => {
    const { shell, view } = showForm({}, { a: 1 });
    expect(layout(view.container)).toEqual([]);
    expect(buttons('Сохранить')).toHaveLength(1);
    await submit();
    expect(await saved(shell)).toEqual({ config: {} });
  });

  it('leaves out a value never set and a cleared select; a cleared number is null', async () => {
    const { shell } = showForm(
      {
        a: { field: 'input[text]', label: 'Never set' },
        b: { field: 'input[number]', label: 'Count' },
        c: { field: 'select', label: 'Mode', options: ['x', 'y'] },
      },
      { b: 3, c: 'x' },
    );
    expect(input('Never set').value).toBe('');
    fireEvent.change(input('Count'), { target: { value: '' } });
    const clear = input('Mode').closest('.ant-select')!.querySelector('.ant-select-clear')!;
    fireEvent.mouseDown(clear);
    fireEvent.click(clear);
    await submit();
    expect(await saved(shell)).toEqual({ config: { b: null } });
  });

  it('saves readonly and hidden fields with their initial values, and a switch as a boolean', async () => {
    const { shell, view } = showForm(
      {
        e: {
          build: { field: 'input[text]', label: 'Build', readonly: true },
          secret: { field: 'input[text]', label: 'Secret', hidden: true },
          on: { field: 'input[checkbox]', label: 'On' },
        },
      },
      { e: { build: '1.4', secret: 'K7', on: false } },
    );
    expect(input('Build')).toBeDisabled();
    expect(view.container.querySelector('.ant-form-item-hidden')).not.toBeNull();
    expect(layout(view.container).filter((l) => l !== '---')).toEqual(['Build', 'On', 'Secret']);
    expect(input('Secret').closest('.ant-form-item')).not.toBeVisible();
    act(() => document.querySelector<HTMLElement>('button[role=switch]')!.click());
    await submit();
    expect(await saved(shell)).toEqual({ config: { e: { build: '1.4', secret: 'K7', on: true } } });
  });

  it('refuses to submit while a required field is empty, hidden or not', async () => {
    const { shell } = showForm(
      {
        name: { field: 'input[text]', label: 'Name', required: true },
        key: { field: 'input[text]', label: 'Key', required: true, hidden: true },
        tags: { field: 'multiselect', label: 'Tags', required: true },
      },
      { name: '', tags: [] },
    );
    await submit();
    await fieldError('Please enter Name');
    await fieldError('Please enter Tags');
    fireEvent.change(input('Name'), { target: { value: 'x' } });
    await submit();
    await fieldError('Please enter Key');
    expect(shell.calls('save_config')).toEqual([]);
  });

  it('saves a multiselect with a typed entry', async () => {
    const { shell } = showForm(
      { f: { field: 'multiselect', label: 'Features', options: ['vision', 'voice'] } },
      { f: ['vision'] },
    );
    const field = input('Features');
    fireEvent.mouseDown(field);
    fireEvent.change(field, { target: { value: 'radio' } });
    fireEvent.keyDown(field, { key: 'Enter', code: 'Enter', keyCode: 13 });
    await submit();
    expect(await saved(shell)).toEqual({ config: { f: ['vision', 'radio'] } });
  });

  it('shows the failure of a save and keeps the values', async () => {
    const { shell } = showForm({ a: { field: 'input[text]', label: 'A' } }, { a: 'x' }, rejected('Access token not found'));
    fireEvent.change(input('A'), { target: { value: 'y' } });
    await submit();
    await notice('Failed save config: Access token not found');
    expect(shell.calls('save_config')).toEqual([{ config: { a: 'y' } }]);
    expect(input('A').value).toBe('y');
  });

  it('shows the cases a schema should not hold as text inputs and keeps working', async () => {
    const { shell, view } = showForm(
      { list: [{ field: 'select', label: 'In a list', options: 'abc' }, 'plain'], gone: null },
      { list: ['b', 'c'], gone: 'kept' },
    );
    expect(layout(view.container)).toEqual(['gone', '---', 'In a list', 'list.1', '---']);
    await submit();
    expect(await saved(shell)).toEqual({ config: { list: ['b', 'c'], gone: 'kept' } });
  });
});
