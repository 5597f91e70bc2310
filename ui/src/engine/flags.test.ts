import { describe, expect, it } from 'vitest';
import { asFlags, flagLabel, initialSelection, offeredFlags } from './flags';

describe('flagLabel', () => {
  it.each([
    ['debugMode', 'Debug Mode'],
    ['useGPU', 'Use G P U'],
    ['fast_start', 'Fast_start'],
    ['Verbose', ' Verbose'],
    ['x', 'X'],
    ['', ''],
    ['émigré', 'Émigré'],
  ])('%j -> %j', (name, label) => {
    expect(flagLabel(name)).toBe(label);
  });
});

describe('run flags as offered', () => {
  it.each([
    ['null', null, [], {}],
    ['a plain value', 7, [], {}],
    ['true and false', { debugMode: true, safe: false }, ['debugMode'], { debugMode: false, safe: false }],
    [
      'truthy values that are not true',
      { one: 1, text: 'on', object: {}, zero: 0, empty: '', none: null },
      ['one', 'text', 'object'],
      { one: false, text: false, object: false, zero: false, empty: false, none: false },
    ],
    ['an array, by index', [true, false, 'yes'], ['0', '2'], { 0: false, 1: false, 2: false }],
  ])('%s', (_, answer, offered, selection) => {
    const flags = asFlags(answer);
    expect(offeredFlags(flags)).toEqual(offered);
    expect(initialSelection(flags)).toEqual(selection);
  });
});
