// Renders the page's first picture once at build time and collects the widget library's styles
// for it, so that the stylesheet carries them and the page does not compute them at start. The
// rule that lists what was collected (".data-ant-cssinjs-cache-path") tells the library at run
// time which styles it can skip; anything else it still makes when first shown.
import { StyleProvider, createCache, extractStyle } from '@ant-design/cssinjs';
import { renderToString } from 'react-dom/server';
import { App } from '../src/App';
import { startTokenCheck, takeTokenCheck } from '../src/frame/earlyTokenCheck';
import { setBridge } from '../src/shell';

// The first picture of both starts: the page checking the sign-in (a stored token), and the page
// of a newcomer, signed out under the sign-in modal, which the start page's early check draws at
// once.
export async function firstPictureStyles(): Promise<string> {
  const cache = createCache();
  const render = () =>
    renderToString(
      <StyleProvider cache={cache}>
        <App />
      </StyleProvider>,
    );
  render();
  setBridge({
    invoke: (command) => Promise.resolve(command === 'has_access_token' ? false : null),
    listen: () => Promise.resolve(() => Promise.resolve()),
    windowLabel: 'main',
  });
  startTokenCheck();
  await new Promise((resolve) => setTimeout(resolve, 0));
  render();
  takeTokenCheck();
  setBridge(undefined);
  return extractStyle(cache, { plain: true, types: ['style', 'token', 'cssVar'] });
}
