// What the frame reads of the signed-in user's profile (the server's record, passed through).
export interface Profile {
  user?: { fName?: unknown; lName?: unknown; photo?: unknown } | null;
  primaryIdentifier?: { value?: unknown } | null;
  [member: string]: unknown;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// The avatar's letters: the first character of each name, upper-cased; an empty name gives none.
export function initials(profile: Profile | null | undefined): string {
  const first = (name: unknown) => Array.from(text(name))[0] ?? '';
  return (first(profile?.user?.fName) + first(profile?.user?.lName)).toUpperCase();
}

// "First Last" as the server spells it. A profile without names falls back to its identifier,
// so the menu always shows something.
export function fullName(profile: Profile | null | undefined): string {
  const user = profile?.user;
  if (user && typeof user === 'object' && (text(user.fName) || text(user.lName))) {
    return `${text(user.fName)} ${text(user.lName)}`;
  }
  return identifier(profile);
}

export function identifier(profile: Profile | null | undefined): string {
  return text(profile?.primaryIdentifier?.value);
}

export function photo(profile: Profile | null | undefined): string {
  return text(profile?.user?.photo);
}
