import { describe, expect, it } from 'vitest';
import { type Profile, fullName, initials } from './profile';

describe('the avatar initials', () => {
  it.each<[string, Profile | null, string]>([
    ['both names', { user: { fName: 'mira', lName: 'kovač' } }, 'MK'],
    ['first name only', { user: { fName: 'ada', lName: '' } }, 'A'],
    ['last name only', { user: { fName: '', lName: 'lovelace' } }, 'L'],
    ['no names', { user: { fName: '', lName: '' } }, ''],
    ['an accented first letter', { user: { fName: 'élise', lName: 'ørsted' } }, 'ÉØ'],
    ['a letter outside the basic plane', { user: { fName: '𝒜da', lName: 'B' } }, '𝒜B'],
    ['names that are not texts', { user: { fName: 5, lName: null } }, ''],
    ['no user', { primaryIdentifier: { value: 'a@b.c' } }, ''],
    ['no profile', null, ''],
  ])('%s', (_, profile, expected) => {
    expect(initials(profile)).toBe(expected);
  });
});

describe('the full name', () => {
  it.each<[string, Profile | null, string]>([
    ['as the server spells it', { user: { fName: 'mira', lName: 'Kovač' } }, 'mira Kovač'],
    ['no user: the identifier', { primaryIdentifier: { value: 'a@b.c' } }, 'a@b.c'],
    ['neither', {}, ''],
  ])('%s', (_, profile, expected) => {
    expect(fullName(profile)).toBe(expected);
  });
});
