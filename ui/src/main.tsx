// The widget library's styles for the first picture, made at build time, then the page's own.
import 'virtual:antd-styles.css';
import './base.css';
import './frame/frame.css';
import { startTokenCheck } from './frame/earlyTokenCheck';
import { wireStaticFrame } from './frame/staticFrame';

wireStaticFrame(document);
startTokenCheck();
// The rest of the page (React, the widget library, the regions) is a chunk of its own, so that
// the start page's buttons work while it loads.
import('./boot').catch((error: unknown) => console.error('the page failed to load:', error));
