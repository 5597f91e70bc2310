// Run flags as the webhook offers them: flag name -> any value; a truthy value offers the flag.
export type RunFlags = Record<string, unknown>;

// The answer of run_flags as an object of flags: nothing (null) or a plain value gives none; an
// array counts as an object whose member names are its indices.
export function asFlags(answer: unknown): RunFlags {
  return answer && typeof answer === 'object' ? { ...(answer as RunFlags) } : {};
}

// The names shown as checkboxes, in the order of the answer's members.
export function offeredFlags(flags: RunFlags): string[] {
  return Object.keys(flags).filter((name) => Boolean(flags[name]));
}

// Every flag, offered or not, starts unticked; all of them go to run_engine.
export function initialSelection(flags: RunFlags): Record<string, boolean> {
  return Object.fromEntries(Object.keys(flags).map((name) => [name, false]));
}

// "debugMode" -> "Debug Mode": a space before every capital, then the first character upper-cased
// (so "Verbose" keeps a leading space).
export function flagLabel(name: string): string {
  const spaced = name.replace(/[A-Z]/g, (capital) => ` ${capital}`);
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}
