import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import './base.css';
import './frame/frame.css';

const root = document.getElementById('root');
if (!root) {
  throw new Error('the start page has no element with the id "root"');
}

createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
