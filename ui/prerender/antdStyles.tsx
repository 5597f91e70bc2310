// Renders the page's first picture once at build time and collects the widget library's styles
// for it, so that the stylesheet carries them and the page does not compute them at start. The
// rule that lists what was collected (".data-ant-cssinjs-cache-path") tells the library at run
// time which styles it can skip; anything else it still makes when first shown.
import { StyleProvider, createCache, extractStyle } from '@ant-design/cssinjs';
import { renderToString } from 'react-dom/server';
import { App } from '../src/App';

export function firstPictureStyles(): string {
  const cache = createCache();
  renderToString(
    <StyleProvider cache={cache}>
      <App />
    </StyleProvider>,
  );
  return extractStyle(cache, { plain: true, types: ['style', 'token', 'cssVar'] });
}
