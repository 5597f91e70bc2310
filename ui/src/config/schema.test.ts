import { describe, expect, it } from 'vitest';
import { describeLeaf, flattenSchema, groupFields, unflattenValues, valueAtPath } from './schema';

const sent = (value: unknown) => JSON.parse(JSON.stringify(value));

const servers = {
  engine: { threads: { field: 'input[number]', label: 'Threads' } },
  servers: [{ host: { field: 'input[text]' } }, { host: { field: 'input[text]' } }],
};

describe('flattenSchema', () => {
  it.each<[string, unknown, string[]]>([
    ['groups and an array of groups', servers, ['engine.threads', 'servers.0.host', 'servers.1.host']],
    ['a top-level leaf and a plain value', { a: { field: 'select' }, b: 'text', c: { d: 7 } }, ['a', 'b', 'c.d']],
    ['an empty schema', {}, []],
    ['an empty group', { a: {}, b: { field: null } }, ['b']],
    // The schema text lists members in byte order; a parsed object would put "10" after "9".
    ['all-digit names in byte order', { g: { 9: 'x', 10: 'y', '-a': 'z' } }, ['g.-a', 'g.10', 'g.9']],
    ['a dotted member name', { 'a.b': { c: { field: 'input[text]' } } }, ['a.b.c']],
    // Cases a schema should not hold: each still gives one field.
    ['a leaf in an array', { list: [{ field: 'select', label: 'L' }, 'plain', 3] }, ['list.0', 'list.1', 'list.2']],
    ['an array in an array', { list: [[{ a: 'x' }]] }, ['list.0.0.a']],
    ['a null member', { a: null, b: { c: null } }, ['a', 'b.c']],
    ['a schema that is not an object', 'text', []],
  ])('%s', (_, schema, keys) => {
    expect(flattenSchema(schema).map(([key]) => key)).toEqual(keys);
  });

  it('maps each key to its leaf', () => {
    expect(flattenSchema(servers)[0]).toEqual(['engine.threads', { field: 'input[number]', label: 'Threads' }]);
  });
});

describe('valueAtPath', () => {
  const config = { engine: { threads: 4, off: false, none: null }, servers: [{ host: 'a' }], 'x.y': 1, x: { y: 2 } };
  it.each<[string, unknown]>([
    ['engine.threads', 4],
    ['engine.off', false],
    ['engine.none', null],
    ['servers.0.host', 'a'],
    ['servers.1.host', undefined],
    ['servers.x', undefined],
    ['engine.threads.more', undefined],
    ['missing', undefined],
    // A dotted member name is read from the nested members.
    ['x.y', 2],
    ['engine.constructor', undefined],
  ])('%s', (key, value) => {
    expect(valueAtPath(config, key)).toBe(value);
  });

  it('finds nothing in a configuration that is not an object', () => {
    expect(valueAtPath(5, 'a')).toBeUndefined();
  });
});

describe('unflattenValues', () => {
  it.each<[string, Array<[string, unknown]>, unknown]>([
    [
      'groups and an array of groups',
      [['engine.threads', 4], ['servers.0.host', 'a'], ['servers.1.host', 'b']],
      { engine: { threads: 4 }, servers: [{ host: 'a' }, { host: 'b' }] },
    ],
    ['nothing', [], {}],
    ['a missing value left out', [['a.b', undefined], ['c', 1]], { a: {}, c: 1 }],
    ['a cleared number kept as null', [['n', null]], { n: null }],
    ['an unset array element as null', [['s.1.host', 'b']], { s: [null, { host: 'b' }] }],
    ['a dotted member name saved nested', [['a.b.c', true]], { a: { b: { c: true } } }],
    ['an all-digit group first reached by its key', [['g.0', 'x'], ['g.1', 'y']], { g: ['x', 'y'] }],
    // A plain value on the way of a longer key gives way to the container.
    ['a key through a plain value', [['a', 1], ['a.b', 2]], { a: { b: 2 } }],
  ])('%s', (_, values, config) => {
    expect(sent(unflattenValues(values))).toEqual(config);
  });

  it('keeps every name its own member', () => {
    const config = unflattenValues([['__proto__.polluted', 'yes']]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(sent(config)).toEqual(JSON.parse('{"__proto__":{"polluted":"yes"}}'));
  });
});

describe('describeLeaf', () => {
  it.each<[string, unknown, object]>([
    ['a plain value', 'x', { kind: 'text', label: 'k', required: false, readonly: false, hidden: false, options: [] }],
    ['a null member', null, { kind: 'text', label: 'k' }],
    ['an unknown kind', { field: 'input[date]', label: '' }, { kind: 'text', label: 'k' }],
    ['each known kind', { field: 'input[checkbox]', label: 'On' }, { kind: 'switch', label: 'On' }],
    ['flags that are true only', { field: 'select', required: true, readonly: 'yes', hidden: 1 }, { required: true, readonly: false, hidden: false }],
    ['options that are not a list', { field: 'select', options: { a: 1 } }, { kind: 'select', options: [] }],
    ['options that are not plain', { field: 'multiselect', options: ['a', 2, null, { b: 1 }] }, { options: ['a', 2] }],
    ['a label that is not a text', { field: 'input[number]', label: 5 }, { kind: 'number', label: 'k' }],
  ])('%s', (_, leaf, expected) => {
    expect(describeLeaf('k', leaf as never)).toMatchObject(expected);
  });

  it('groups by first segment in order of first key', () => {
    const fields = ['a.x', 'b', 'a.y', 'c.z'].map((key, i) => describeLeaf(key, 'v', i));
    expect(groupFields(fields).map((g) => g.map((f) => f.key))).toEqual([['a.x', 'a.y'], ['b'], ['c.z']]);
  });
});
