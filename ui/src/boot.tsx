import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';

const root = document.getElementById('root');
if (!root) {
  throw new Error('the start page has no element with the id "root"');
}

// The first render replaces the start page's static frame in one go.
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
