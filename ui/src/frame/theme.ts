// The frame's dark theme in one place; the stylesheet reads it through CSS custom properties.
export const theme = {
  pageBackground: '#141414',
  titleBarBackground: '#1f1f1f',
  titleBarText: '#d9d9d9',
  titleBarHeight: '40px',
  fontFamily:
    'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, "Noto Sans", ' +
    'sans-serif',
} as const;

export type Theme = Record<string, string>;

// Turns { pageBackground: '#141414' } into { '--page-background': '#141414' }.
export function cssVariables(values: Theme): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(values)) {
    const kebab = name.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
    out[`--${kebab}`] = value;
  }
  return out;
}
