// Starts the whole page afresh from its start page (after a sign-in). Its own module so that
// tests can replace it: jsdom cannot navigate.
export function reloadFromStartPage(): void {
  window.location.replace('/index.html');
}
